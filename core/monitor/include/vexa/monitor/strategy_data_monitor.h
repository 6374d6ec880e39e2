// The data monitor of one strategy: follows the orders registered with it,
// their trades and the trades the accounts book of no order in the engine's
// store, and keeps what it learns in a store of
// its own (counters, volumes and profits per account and instrument, summed
// profit), whose views the web console watches.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vexa/engine/data_monitor.h"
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

  // Recomputes the monitor's records from the engine's store, stores the
  // records that changed and runs the callbacks of the monitor's views. Runs
  // on the thread that owns the engine's store. The orders and trades are
  // read again only after one of them (or the registered set) changed; else
  // only the open lots are valued anew, so a paused or finished run costs
  // next to nothing whatever the number of its orders.
  void Update();

 private:
  struct Side {
    int32_t volume = 0;
    double cost = 0;  // price x volume of the open lots
  };
  // The strategy's lots of one instrument in one account.
  struct Book {
    PositionData volumes;
    int32_t unit_id = 0;
    Side long_side;
    Side short_side;
    double close_profit = 0;
  };

  // Counters and books from every registered order and its trades.
  void Recount();
  void StoreBook(const std::string& key, const Book& book);
  // The instrument's volume multiple and last price; NaN without its record.
  double Multiplier(const std::string& symbol, double* last_price) const;
  // The price the account values the book's open lots at: its position's
  // last price (after a settlement, the settlement price), else the
  // instrument's last price.
  double MarkPrice(const Book& book, double last_price) const;

  std::shared_ptr<NodeDb> engine_store_;
  std::shared_ptr<MonitorStore> store_;
  std::mutex registration_mutex_;
  std::set<std::string> pending_;     // "<account key>|<order id>", not yet taken by Update
  std::set<std::string> registered_;  // taken by Update
  std::shared_ptr<const MonitorData> last_data_;
  std::vector<const void*> last_records_;  // the order and trade records last read
  // By PositionData key.
  std::map<std::string, PositionData> last_positions_;
  std::map<std::string, PositionProfitData> last_profits_;
  std::shared_ptr<const SumProfitData> last_sum_;
  std::map<std::string, Book> books_;  // by PositionData key, from the last recount
  // Set by the engine's order and trade views when one of them changed.
  bool records_changed_ = true;
  std::shared_ptr<NodeDbView<future::Order>> order_view_;
  std::shared_ptr<NodeDbView<future::Trade>> trade_view_;
};

}  // namespace vexa::extension
