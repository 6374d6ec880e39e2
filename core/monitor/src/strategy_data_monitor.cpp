// The data monitor's bookkeeping: counters from the orders, volumes and
// profits from the trades in time order, at the average open price.
#include "vexa/monitor/strategy_data_monitor.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "vexa/records/future.h"

namespace vexa::extension {
namespace {

constexpr const char* kCallbackId = "strategy_data_monitor";

bool IsOpen(future::Offset offset) {
  return offset == future::Offset::kOpen;
}

bool SameCounters(const MonitorData& a, const MonitorData& b) {
  return a.order_volume_all == b.order_volume_all && a.trade_volume == b.trade_volume &&
         a.position_volume_long == b.position_volume_long &&
         a.position_volume_short == b.position_volume_short &&
         a.order_volume_error == b.order_volume_error &&
         a.order_volume_cancel == b.order_volume_cancel &&
         a.last_order_datetime == b.last_order_datetime && a.instruments == b.instruments;
}

bool SameNumber(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

StrategyDataMonitor::StrategyDataMonitor(std::shared_ptr<NodeDb> engine_store)
    : engine_store_(std::move(engine_store)), store_(std::make_shared<MonitorStore>()) {
  store_->AddReader();
  order_view_ = engine_store_->CreateView<future::Order>(nullptr);
  order_view_->AddUpdateCallback(kCallbackId, [this](auto, bool) { records_changed_ = true; });
  trade_view_ = engine_store_->CreateView<future::Trade>(nullptr);
  trade_view_->AddUpdateCallback(kCallbackId, [this](auto, bool) { records_changed_ = true; });
}

void StrategyDataMonitor::RegisterOrder(const std::string& order_id,
                                        const std::string& account_key) {
  std::lock_guard lock(registration_mutex_);
  pending_.insert(future::OrderBase::MakeKey(account_key, order_id));
}

double StrategyDataMonitor::MarkPrice(const Book& book, double last_price) const {
  auto& positions = engine_store_->readers.front()->Nodes<future::Position>();
  const auto it = positions.find(
      future::Position::MakeKey(book.volumes.user_key, book.unit_id, book.volumes.symbol));
  if (it == positions.end() || !it->second->snap) return last_price;
  const double mark = it->second->snap->last_price;
  return std::isfinite(mark) && mark != 0 ? mark : last_price;
}

double StrategyDataMonitor::Multiplier(const std::string& symbol, double* last_price) const {
  *last_price = std::nan("");
  auto& instruments = engine_store_->readers.front()->Nodes<md::Instrument>();
  auto it = instruments.find(symbol);
  if (it == instruments.end() || !it->second->snap) return std::nan("");
  *last_price = it->second->snap->last_price;
  return it->second->snap->VolumeMultiple();
}

void StrategyDataMonitor::Update() {
  {
    std::lock_guard lock(registration_mutex_);
    if (!pending_.empty()) records_changed_ = true;
    registered_.merge(pending_);
    pending_.clear();
  }
  if (registered_.empty()) return;
  if (records_changed_) {
    records_changed_ = false;
    Recount();
  }
  auto sum = std::make_shared<SumProfitData>();
  for (const auto& [key, book] : books_) {
    StoreBook(key, book);
    sum->close_profit += book.close_profit;
    const auto& profit = last_profits_[key];
    sum->float_profit += profit.profit_long + profit.profit_short;
  }
  if (!last_sum_ || !SameNumber(last_sum_->float_profit, sum->float_profit) ||
      !SameNumber(last_sum_->close_profit, sum->close_profit)) {
    last_sum_ = sum;
    store_->ReplaceRecord(std::move(sum));
  }
  for (const auto& each : store_->readers) each->CommitSnapshots();
  for (const auto& each : store_->readers) each->RunUpdateCallbacks(true);
}

void StrategyDataMonitor::Recount() {
  auto& reader = *engine_store_->readers.front();
  auto data = std::make_shared<MonitorData>();
  std::vector<const void*> records;  // the records read, to tell a change
  auto& orders = reader.Nodes<future::Order>();
  for (const std::string& key : registered_) {
    auto it = orders.find(key);
    if (it == orders.end() || !it->second->snap) continue;
    const future::Order& order = *it->second->snap;
    records.push_back(&order);
    data->orders.emplace(key, it->second);
    data->instruments.insert(order.Symbol());
    data->order_volume_all += order.volume_orign;
    data->last_order_datetime = std::max(data->last_order_datetime, order.insert_date_time);
    if (order.status != future::OrderStatus::kFinished || order.volume_left == 0) continue;
    // A finished order that never reached the exchange failed; one that did
    // and kept volume was cancelled.
    if (order.exchange_order_id.empty()) {
      data->order_volume_error += order.volume_left;
    } else {
      data->order_volume_cancel += order.volume_left;
    }
  }
  std::vector<std::shared_ptr<const future::Trade>> trades;
  for (const auto& [key, node] : reader.Nodes<future::Trade>()) {
    if (!node->snap) continue;
    const future::Trade& trade = *node->snap;
    // A trade of no order is one the account booked itself (the simulator's
    // close at a contract's expiry): it moves the strategy's lots as well.
    if (!trade.order_id.empty() &&
        !registered_.contains(future::OrderBase::MakeKey(trade.user_key.view(), trade.order_id))) {
      continue;
    }
    records.push_back(&trade);
    data->trades.emplace(std::string(key), node);
    trades.push_back(node->snap);
  }
  std::stable_sort(trades.begin(), trades.end(), [](const auto& a, const auto& b) {
    return a->trade_date_time < b->trade_date_time;
  });

  std::map<std::string, Book> books;
  for (const auto& trade : trades) {
    const std::string symbol = trade->Symbol();
    const std::string account_key = trade->UserKey();
    Book& book = books[PositionData::MakeKey(account_key, symbol)];
    if (book.volumes.symbol.empty()) {
      book.volumes.user_key = account_key;
      book.volumes.symbol = symbol;
      book.unit_id = trade->unit_id;
    }
    data->trade_volume += trade->volume;
    const bool buy = trade->direction == future::Direction::kBuy;
    double last_price = 0;
    const double multiplier = Multiplier(symbol, &last_price);
    if (IsOpen(trade->offset)) {
      Side& side = buy ? book.long_side : book.short_side;
      (buy ? book.volumes.open_long_volume : book.volumes.open_short_volume) += trade->volume;
      side.volume += trade->volume;
      side.cost += trade->price * trade->volume;
      continue;
    }
    // A buy closes the short side, a sell the long side.
    Side& side = buy ? book.short_side : book.long_side;
    (buy ? book.volumes.close_short_volume : book.volumes.close_long_volume) += trade->volume;
    const int32_t closed = std::min(side.volume, trade->volume);
    if (closed <= 0) continue;
    const double average = side.cost / side.volume;
    const double gain = (trade->price - average) * closed * multiplier;
    book.close_profit += buy ? -gain : gain;
    side.cost -= average * closed;
    side.volume -= closed;
  }
  for (const auto& [key, book] : books) {
    data->position_volume_long += book.volumes.VolumeLong();
    data->position_volume_short += book.volumes.VolumeShort();
  }
  books_ = std::move(books);
  if (records != last_records_ || !last_data_ || !SameCounters(*last_data_, *data)) {
    last_records_ = std::move(records);
    last_data_ = data;
    store_->ReplaceRecord(std::move(data));
  }
}

void StrategyDataMonitor::StoreBook(const std::string& key, const Book& book) {
  PositionData& last_volumes = last_positions_[key];
  const PositionData& volumes = book.volumes;
  if (last_volumes.symbol.empty() || last_volumes.open_long_volume != volumes.open_long_volume ||
      last_volumes.open_short_volume != volumes.open_short_volume ||
      last_volumes.close_long_volume != volumes.close_long_volume ||
      last_volumes.close_short_volume != volumes.close_short_volume) {
    last_volumes = volumes;
    store_->ReplaceRecord(std::make_shared<PositionData>(volumes));
  }
  double last_price = 0;
  const double multiplier = Multiplier(volumes.symbol, &last_price);
  const double mark = MarkPrice(book, last_price);
  PositionProfitData profit{volumes.user_key, volumes.symbol, 0, 0};
  // Open lots valued at the account's mark against their average open price.
  if (book.long_side.volume > 0) {
    profit.profit_long = (mark * book.long_side.volume - book.long_side.cost) * multiplier;
  }
  if (book.short_side.volume > 0) {
    profit.profit_short = (book.short_side.cost - mark * book.short_side.volume) * multiplier;
  }
  PositionProfitData& last_profit = last_profits_[key];
  if (last_profit.symbol.empty() || !SameNumber(last_profit.profit_long, profit.profit_long) ||
      !SameNumber(last_profit.profit_short, profit.profit_short)) {
    last_profit = profit;
    store_->ReplaceRecord(std::make_shared<PositionProfitData>(profit));
  }
}

}  // namespace vexa::extension
