// The data monitor of one strategy: follows the orders registered with it,
// their trades and the trades the accounts book of no order in the engine's
// store, and keeps what it learns in a store of
// its own (counters, volumes and profits per account and instrument, summed
// profit), whose views the web console watches.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexa/engine/data_monitor.h"
#include "vexa/monitor/strategy_book.h"
#include "vexa/records/extension.h"
#include "vexa/records/future.h"
#include "vexa/store/monitor_store.h"
#include "vexa/store/node_db_view.h"
#include "vexa/store/record_store.h"

namespace vexa::extension {

class StrategyDataMonitor : public DataMonitor {
 public:
  explicit StrategyDataMonitor(std::shared_ptr<NodeDb> engine_store);

  // Orders may be registered from any thread that places them.
  void RegisterOrder(const std::string& order_id, const std::string& account_key) override;

  std::shared_ptr<MonitorStore> GetDataStore() const { return store_; }

  // Brings the monitor's records up to date with the engine's store, stores
  // the records that changed and runs the callbacks of the monitor's views.
  // Runs on the thread that owns the engine's store. Only the orders and
  // trades changed since the last call (as the engine's views report them)
  // and the newly registered orders are read, and counted into running
  // totals; the open lots of each account and instrument are valued anew.
  // So a step costs what changed in it, whatever the number of orders the
  // run holds.
  void Update();

  // For tests: how many order and trade records Update has read since the
  // monitor was made.
  uint64_t RecordsRead() const { return records_read_; }

 private:
  // What a counted order adds to the counters.
  struct CountedOrder {
    std::string symbol;
    int32_t volume = 0;
    int32_t volume_error = 0;
    int32_t volume_cancel = 0;
    int64_t insert_time = 0;
  };
  // Where a counted trade went.
  struct CountedTrade {
    std::string book_key;
    StrategyBook::Place place;
    int32_t volume = 0;
  };
  // Nodes changed since the last Update, each once, in the order they first
  // changed.
  template <typename T>
  struct ChangedNodes {
    std::vector<NodePtr<T>> nodes;
    std::unordered_set<const void*> held;
    void Add(const NodePtr<T>& node) {
      if (held.insert(node.get()).second) nodes.push_back(node);
    }
    std::vector<NodePtr<T>> Take() {
      held.clear();
      return std::exchange(nodes, {});
    }
  };

  // Registers the pending orders; the records of those already in the store,
  // and the trades that came before them, count as changed.
  void TakeRegistrations();
  void CountOrder(const NodePtr<future::Order>& node, MonitorData& data);
  void CountTrade(const NodePtr<future::Trade>& node, MonitorData& data);
  void AddToTotals(const CountedOrder& order, int sign);
  // Fills the counters of `data` from the running totals and the books.
  void FillCounters(MonitorData& data) const;
  // Stores the book's volumes and the float profit of its open lots when
  // they changed; `multiplier` and `last_price` as Multiplier gives them.
  void StoreBook(const std::string& key, const StrategyBook& book, double multiplier,
                 double last_price);
  // The instrument's volume multiple and last price; NaN without its record.
  double Multiplier(const std::string& symbol, double* last_price) const;
  // The price the account values the book's open lots at: its position's
  // last price (after a settlement, the settlement price), else the
  // instrument's last price.
  double MarkPrice(const StrategyBook& book, double last_price) const;

  std::shared_ptr<NodeDb> engine_store_;
  std::shared_ptr<MonitorStore> store_;
  std::mutex registration_mutex_;
  std::set<std::string> pending_;     // "<account key>|<order id>", not yet taken by Update
  std::set<std::string> registered_;  // taken by Update
  ChangedNodes<future::Order> changed_orders_;
  ChangedNodes<future::Trade> changed_trades_;
  // By order key, the trades of orders not registered (yet).
  std::map<std::string, std::vector<NodePtr<future::Trade>>> unclaimed_trades_;

  // Running totals of the counted orders and trades.
  std::map<std::string, CountedOrder> orders_;  // by order key
  std::map<std::string, CountedTrade> trades_;  // by trade key
  int32_t order_volume_all_ = 0;
  int32_t order_volume_error_ = 0;
  int32_t order_volume_cancel_ = 0;
  int32_t trade_volume_ = 0;
  std::map<int64_t, int32_t> order_times_;  // insert time -> orders
  std::map<std::string, int32_t> symbols_;  // symbol -> orders
  uint64_t next_arrival_ = 0;
  uint64_t records_read_ = 0;

  std::shared_ptr<const MonitorData> last_data_;
  // By PositionData key.
  std::map<std::string, StrategyBook> books_;
  std::map<std::string, PositionData> last_positions_;
  std::map<std::string, PositionProfitData> last_profits_;
  std::shared_ptr<const SumProfitData> last_sum_;
  std::shared_ptr<NodeDbView<future::Order>> order_view_;
  std::shared_ptr<NodeDbView<future::Trade>> trade_view_;
};

}  // namespace vexa::extension
