// The data monitor's bookkeeping: counters from the orders, volumes and
// profits from the trades in time order, oldest lots closed first, each
// kept as a running total that the changed records move.
#include "vexa/monitor/strategy_data_monitor.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "vexa/records/future.h"

namespace vexa::extension {
namespace {

// One id names both update callbacks registered on the engine's views.
constexpr const char* kCallbackId = "strategy_data_monitor";

// The changed-record lists are left out here; Update checks them on their own.
bool SameCounters(const MonitorData& a, const MonitorData& b) {
  return a.order_count == b.order_count && a.trade_count == b.trade_count &&
         a.order_volume_all == b.order_volume_all && a.trade_volume == b.trade_volume &&
         a.position_volume_long == b.position_volume_long &&
         a.position_volume_short == b.position_volume_short &&
         a.order_volume_error == b.order_volume_error &&
         a.order_volume_cancel == b.order_volume_cancel &&
         a.last_order_datetime == b.last_order_datetime && a.instruments == b.instruments;
}

// Treats NaN as equal to NaN, so an unknown multiplier does not republish the same profits on
// every Update.
bool SameNumber(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// Adds `sign` x 1 to the count of `key`, forgetting a key whose count is 0.
template <typename K>
void Tally(std::map<K, int32_t>& counts, const K& key, int sign) {
  // try_emplace starts a new key at 0, and a count brought back to 0 is erased. The map then holds
  // only keys still in use, which FillCounters relies on.
  auto [it, added] = counts.try_emplace(key, 0);
  it->second += sign;
  if (it->second == 0) counts.erase(it);
}

}  // namespace

// Registers as a reader of its own store and opens views on the engine's orders and trades. The
// update callbacks only queue nodes; all counting happens later in Update.
StrategyDataMonitor::StrategyDataMonitor(std::shared_ptr<NodeDb> engine_store)
    : engine_store_(std::move(engine_store)), store_(std::make_shared<MonitorStore>()) {
  store_->AddReader();
  order_view_ = engine_store_->CreateView<future::Order>(nullptr);
  trade_view_ = engine_store_->CreateView<future::Trade>(nullptr);
  // What the store holds already counts as changed.
  for (const auto& [key, node] : order_view_->GetContents()) changed_orders_.Add(node);
  for (const auto& [key, node] : trade_view_->GetContents()) changed_trades_.Add(node);
  order_view_->AddUpdateCallback(
      kCallbackId, [this](const NodePtr<future::Order>& node, bool) { changed_orders_.Add(node); });
  trade_view_->AddUpdateCallback(
      kCallbackId, [this](const NodePtr<future::Trade>& node, bool) { changed_trades_.Add(node); });
}

void StrategyDataMonitor::RegisterOrder(const std::string& order_id,
                                        const std::string& account_key) {
  // Registration may come from another thread, so it only queues the key under the mutex;
  // TakeRegistrations takes it in on the next Update.
  std::lock_guard lock(registration_mutex_);
  pending_.insert(future::OrderBase::MakeKey(account_key, order_id));
}

// Prefers the last price on the account's own position record. It falls back to the instrument's
// last price when that record or its snapshot is missing, or when its price is non-finite or zero.
double StrategyDataMonitor::MarkPrice(const StrategyBook& book, double last_price) const {
  auto& positions = engine_store_->readers.front()->Nodes<future::Position>();
  const auto it = positions.find(
      future::Position::MakeKey(book.Volumes().user_key, book.UnitId(), book.Volumes().symbol));
  if (it == positions.end() || !it->second->snap) return last_price;
  const double mark = it->second->snap->last_price;
  return std::isfinite(mark) && mark != 0 ? mark : last_price;
}

// An unknown instrument, or one without a snapshot, yields NaN for both the multiplier and
// *last_price.
double StrategyDataMonitor::Multiplier(const std::string& symbol, double* last_price) const {
  *last_price = std::nan("");
  auto& instruments = engine_store_->readers.front()->Nodes<md::Instrument>();
  auto it = instruments.find(symbol);
  if (it == instruments.end() || !it->second->snap) return std::nan("");
  *last_price = it->second->snap->last_price;
  return it->second->snap->VolumeMultiple();
}

void StrategyDataMonitor::TakeRegistrations() {
  std::set<std::string> taken;
  {
    std::lock_guard lock(registration_mutex_);
    // Swapping out the pending set keeps the lock held only for an instant; the lookups below run
    // without it.
    taken.swap(pending_);
  }
  auto& orders = engine_store_->readers.front()->Nodes<future::Order>();
  for (const std::string& key : taken) {
    // A key registered twice is taken only once.
    if (!registered_.insert(key).second) continue;
    // An order may be registered after its record reached the store, and
    // after its first trades.
    if (const auto it = orders.find(key); it != orders.end()) changed_orders_.Add(it->second);
    const auto trades = unclaimed_trades_.find(key);
    if (trades == unclaimed_trades_.end()) continue;
    for (const auto& node : trades->second) changed_trades_.Add(node);
    unclaimed_trades_.erase(trades);
  }
}

// A sign of -1 undoes exactly what +1 added, so a changed order can be withdrawn and counted
// again.
void StrategyDataMonitor::AddToTotals(const CountedOrder& order, int sign) {
  order_volume_all_ += sign * order.volume;
  order_volume_error_ += sign * order.volume_error;
  order_volume_cancel_ += sign * order.volume_cancel;
  Tally(order_times_, order.insert_time, sign);
  Tally(symbols_, order.symbol, sign);
}

void StrategyDataMonitor::CountOrder(const NodePtr<future::Order>& node, MonitorData& data) {
  // Orders never registered are ignored entirely, including in records_read_.
  if (!registered_.contains(node->key)) return;
  ++records_read_;
  // The order's previous contribution is removed first; a node without a snapshot (a deleted
  // record) is then left out of the totals.
  if (const auto it = orders_.find(node->key); it != orders_.end()) {
    AddToTotals(it->second, -1);
    orders_.erase(it);
  }
  if (!node->snap) return;
  const future::Order& order = *node->snap;
  CountedOrder counted{order.Symbol(), order.volume_orign, 0, 0, order.insert_date_time};
  // A finished order that never reached the exchange failed; one that did
  // and kept volume was cancelled.
  if (order.status == future::OrderStatus::kFinished && order.volume_left != 0) {
    (order.exchange_order_id.empty() ? counted.volume_error : counted.volume_cancel) =
        order.volume_left;
  }
  AddToTotals(counted, 1);
  orders_.emplace(node->key, std::move(counted));
  data.changed_orders.push_back(node);
}

// Trades are not filtered by registration here: the order-key check below parks them instead.
void StrategyDataMonitor::CountTrade(const NodePtr<future::Trade>& node, MonitorData& data) {
  ++records_read_;
  if (const auto it = trades_.find(node->key); it != trades_.end()) {
    // Withdrawing the old fill only marks the book for replay; Settle in Update rebuilds it.
    books_.at(it->second.book_key).Remove(it->second.place);
    trade_volume_ -= it->second.volume;
    trades_.erase(it);
  }
  if (!node->snap) return;
  const future::Trade& trade = *node->snap;
  // A trade of no order is one the account booked itself (the simulator's
  // close at a contract's expiry): it moves the strategy's lots as well.
  if (!trade.order_id.empty()) {
    std::string order_key = future::OrderBase::MakeKey(trade.user_key.view(), trade.order_id);
    if (!registered_.contains(order_key)) {
      // A trade of an order not yet registered waits here; TakeRegistrations re-queues it once the
      // order is registered.
      unclaimed_trades_[std::move(order_key)].push_back(node);
      return;
    }
  }
  const std::string account_key = trade.UserKey();
  const std::string symbol = trade.Symbol();
  std::string book_key = PositionData::MakeKey(account_key, symbol);
  StrategyBook& book =
      books_.try_emplace(book_key, account_key, symbol, trade.unit_id).first->second;
  // Trades ordered by trade time, with ties kept in arrival order through the ever-growing
  // counter.
  const StrategyBook::Place place{trade.trade_date_time, next_arrival_++};
  book.Add(place, {trade.direction, trade.offset, trade.price, trade.volume});
  trade_volume_ += trade.volume;
  trades_.emplace(node->key, CountedTrade{std::move(book_key), place, trade.volume});
  data.changed_trades.push_back(node);
}

void StrategyDataMonitor::FillCounters(MonitorData& data) const {
  data.order_count = static_cast<int32_t>(orders_.size());
  data.trade_count = static_cast<int32_t>(trades_.size());
  data.order_volume_all = order_volume_all_;
  data.order_volume_error = order_volume_error_;
  data.order_volume_cancel = order_volume_cancel_;
  data.trade_volume = trade_volume_;
  // The latest insert time among counted orders; 0 when there are none.
  data.last_order_datetime = order_times_.empty() ? 0 : order_times_.rbegin()->first;
  for (const auto& [symbol, count] : symbols_)
    data.instruments.insert(data.instruments.end(), symbol);
  for (const auto& [key, book] : books_) {
    data.position_volume_long += book.Volumes().VolumeLong();
    data.position_volume_short += book.Volumes().VolumeShort();
  }
}

void StrategyDataMonitor::Update() {
  // Registrations come first, so the records they re-queue are counted in this same pass.
  TakeRegistrations();
  // Until some order is registered nothing is published; changed records keep accumulating
  // meanwhile.
  if (registered_.empty()) return;
  auto data = std::make_shared<MonitorData>();
  for (const auto& node : changed_orders_.Take()) CountOrder(node, *data);
  for (const auto& node : changed_trades_.Take()) CountTrade(node, *data);
  // Settle runs before FillCounters and StoreBook, so both read the rebuilt totals.
  for (auto& [key, book] : books_) book.Settle();
  FillCounters(*data);
  // Publishes when any record changed, on the first run, or when the totals moved.
  if (!data->changed_orders.empty() || !data->changed_trades.empty() || !last_data_ ||
      !SameCounters(*last_data_, *data)) {
    last_data_ = data;
    store_->ReplaceRecord(std::move(data));
  }
  auto sum = std::make_shared<SumProfitData>();
  for (const auto& [key, book] : books_) {
    double last_price = 0;
    const double multiplier = Multiplier(book.Volumes().symbol, &last_price);
    StoreBook(key, book, multiplier, last_price);
    // A book without closes has realised nothing, whatever its multiple.
    if (book.ClosePoints() != 0) sum->close_profit += book.ClosePoints() * multiplier;
    // StoreBook has just filled this entry for the key.
    const auto& profit = last_profits_[key];
    sum->float_profit += profit.profit_long + profit.profit_short;
  }
  if (!last_sum_ || !SameNumber(last_sum_->float_profit, sum->float_profit) ||
      !SameNumber(last_sum_->close_profit, sum->close_profit)) {
    last_sum_ = sum;
    store_->ReplaceRecord(std::move(sum));
  }
  // Every reader's snapshot is committed before any update callback runs, so a callback sees the
  // whole Update at once.
  for (const auto& each : store_->readers) each->CommitSnapshots();
  for (const auto& each : store_->readers) each->RunUpdateCallbacks(true);
}

void StrategyDataMonitor::StoreBook(const std::string& key, const StrategyBook& book,
                                    double multiplier, double last_price) {
  // A new entry has an empty symbol, which forces the first publish for each book.
  PositionData& last_volumes = last_positions_[key];
  const PositionData& volumes = book.Volumes();
  if (last_volumes.symbol.empty() || last_volumes.open_long_volume != volumes.open_long_volume ||
      last_volumes.open_short_volume != volumes.open_short_volume ||
      last_volumes.close_long_volume != volumes.close_long_volume ||
      last_volumes.close_short_volume != volumes.close_short_volume) {
    last_volumes = volumes;
    store_->ReplaceRecord(std::make_shared<PositionData>(volumes));
  }
  const double mark = MarkPrice(book, last_price);
  PositionProfitData profit{volumes.user_key, volumes.symbol, 0, 0};
  // Open lots valued at the account's mark against their open prices.
  const StrategyBook::Side& long_side = book.LongSide();
  const StrategyBook::Side& short_side = book.ShortSide();
  if (long_side.volume > 0) {
    // Worked example: 2 open at 100 give cost 200; a mark of 105 and a multiplier of 10 give
    // (210-200)*10 = 100.
    profit.profit_long = (mark * long_side.volume - long_side.cost) * multiplier;
  }
  if (short_side.volume > 0) {
    // A short gains when the mark falls below the average open price.
    profit.profit_short = (short_side.cost - mark * short_side.volume) * multiplier;
  }
  PositionProfitData& last_profit = last_profits_[key];
  if (last_profit.symbol.empty() || !SameNumber(last_profit.profit_long, profit.profit_long) ||
      !SameNumber(last_profit.profit_short, profit.profit_short)) {
    last_profit = profit;
    store_->ReplaceRecord(std::make_shared<PositionProfitData>(profit));
  }
}

}  // namespace vexa::extension
