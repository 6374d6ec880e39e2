#include "vexa/units/trading_unit_service.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "vexa/commands/trade_commands.h"
#include "vexa/records/md.h"
#include "vexa/units/trade_sequence.h"
#include "vexa/units/unit_messages.h"

namespace vexa::units {
namespace {

using future::Direction;
using future::Offset;

// The records a unit's books are made from: a unit from 1 on.
template <typename R>
bool OfAUnit(const std::shared_ptr<const R>& record) {
  return record->unit_id != 0;
}

// A change collector: its merged node of a record key holds the record.
template <typename R>
std::shared_ptr<NodeDbAdvanceView<R>> ChangeCollector() {
  return std::make_shared<NodeDbAdvanceView<R>>(
      [](const std::shared_ptr<const R>& record) { return record->GetKey(); },
      [](NodePtr<R>, R* work, const R* source, bool& merge) {
        if (merge) *work = *source;
      });
}

// The records the collector saw changed since the last call. The collector
// keeps nothing of them afterwards: a later change of the same record makes a
// fresh merged node.
template <typename R>
std::vector<std::shared_ptr<const R>> TakeChanges(NodeDbAdvanceView<R>& collector) {
  std::vector<std::shared_ptr<const R>> records;
  for (const auto& node : collector.changed) {
    if (node->latest) records.push_back(node->latest);
    collector.sources.erase(node);
    collector.merged_nodes.erase(std::string_view(node->key));
  }
  collector.changed.clear();
  collector.commit_changes.clear();
  return records;
}

template <typename R>
void SetTotalIdentity(R* total, const R& source) {
  total->user_key = source.user_key;
  total->user_id = source.user_id;
  total->unit_id = 0;
}

void FoldPosition(NodePtr<future::Position>, future::Position* total, const future::Position* unit,
                  bool& merge) {
  const int sign = merge ? 1 : -1;
  SetTotalIdentity(total, *unit);
  total->exchange_id = unit->exchange_id;
  total->instrument_id = unit->instrument_id;
  total->volume_long_today += sign * unit->volume_long_today;
  total->volume_short_today += sign * unit->volume_short_today;
  total->close_profit_long += sign * unit->close_profit_long;
  total->close_profit_short += sign * unit->close_profit_short;
}

void FoldAccount(NodePtr<future::Account>, future::Account* total, const future::Account* unit,
                 bool& merge) {
  const int sign = merge ? 1 : -1;
  SetTotalIdentity(total, *unit);
  total->currency = unit->currency;
  total->close_profit += sign * unit->close_profit;
  total->commission += sign * unit->commission;
  total->balance += sign * unit->balance;
  total->available += sign * unit->available;
}

}  // namespace

TradingUnitBookService::TradingUnitBookService(std::string db_path)
    : db_path_(std::move(db_path)) {}

TradingUnitBookService::~TradingUnitBookService() = default;

void TradingUnitBookService::Start(EngineContext& context) {
  context_ = &context;
  db_ = std::make_unique<UnitDatabase>(db_path_);
  order_changes_ = ChangeCollector<future::Order>();
  trade_changes_ = ChangeCollector<future::Trade>();
  position_totals_ = std::make_shared<NodeDbAdvanceView<future::Position>>(
      [](const std::shared_ptr<const future::Position>& p) {
        return future::PositionBase::MakeKey(p->user_key.view(), 0, p->Symbol());
      },
      FoldPosition, OfAUnit<future::Position>);
  account_totals_ = std::make_shared<NodeDbAdvanceView<future::Account>>(
      [](const std::shared_ptr<const future::Account>& a) {
        return future::AccountBase::MakeKey(a->user_key.view(), 0, "CNY");
      },
      FoldAccount, OfAUnit<future::Account>);
  auto& reader = *context.Store().readers.front();
  reader.AddAdvanceView(order_changes_);
  reader.AddAdvanceView(trade_changes_);
  reader.AddAdvanceView(position_totals_);
  reader.AddAdvanceView(account_totals_);

  for (const UnitOrderRow& row : db_->Orders()) {
    order_units_[{row.user_key, row.order_id}] = row.unit_id;
  }
  for (DroppedOrder& row : db_->DroppedOrders()) dropped_orders_.insert(std::move(row));
}

bool TradingUnitBookService::Poll(EngineContext&) {
  // Totals folded from records applied after this service's AfterApply wait
  // for the next step, as do the books of the file: do not let that step sleep.
  return position_totals_ && (!stored_trades_booked_ || !position_totals_->changed.empty() ||
                              !account_totals_->changed.empty());
}

void TradingUnitBookService::AfterApply(EngineContext&) {
  BookStoredTrades();
  ReadOrders();
  ReadTrades();
  PublishTotals();
}

void TradingUnitBookService::Stop() {
  context_ = nullptr;
}

void TradingUnitBookService::BookStoredTrades() {
  if (stored_trades_booked_) return;
  stored_trades_booked_ = true;
  // After the first apply: the catalogue's instruments, with their volume
  // multiples, are in the store.
  for (const UnitTradeRow& row : db_->Trades()) Book(row);
}

bool TradingUnitBookService::IsDropped(const std::string& user_key,
                                       const std::string& order_id) const {
  return dropped_orders_.contains({user_key, order_id});
}

void TradingUnitBookService::ReadOrders() {
  for (const auto& order : TakeChanges(*order_changes_)) {
    const OrderKey key{order->user_key, order->order_id};
    if (IsDropped(key.first, key.second)) continue;
    if (order->unit_id != 0) {
      if (order_units_.emplace(key, order->unit_id).second) {
        db_->AddOrder({key.first, key.second, order->unit_id});
      }
      TrackClose(*order);
      continue;
    }
    // An order of a unit that the counter reports without it.
    auto it = order_units_.find(key);
    if (it == order_units_.end()) continue;
    auto filed = std::make_shared<future::Order>(*order);
    filed->unit_id = it->second;
    std::string record_key = filed->GetKey();
    context_->Apply(std::move(record_key), std::move(filed));
  }
}

void TradingUnitBookService::TrackClose(const future::Order& order) {
  std::string record_key = order.GetKey();
  if (order.offset == Offset::kOpen || order.status != future::OrderStatus::kAlive ||
      order.volume_left <= 0) {
    working_closes_.erase(record_key);
    return;
  }
  // A sell closes the long side, a buy the short side.
  working_closes_[std::move(record_key)] = {{order.user_key, order.unit_id, order.Symbol()},
                                            order.direction == Direction::kSell,
                                            order.volume_left};
}

void TradingUnitBookService::ReadTrades() {
  std::vector<UnitTradeRow> rows;
  for (const auto& trade : TakeChanges(*trade_changes_)) {
    const std::string user_key = trade->user_key;
    if (IsDropped(user_key, trade->order_id)) continue;
    int32_t unit = trade->unit_id;
    if (unit == 0) {
      auto it = order_units_.find({user_key, trade->order_id});
      if (it == order_units_.end()) continue;
      unit = it->second;
      auto filed = std::make_shared<future::Trade>(*trade);
      filed->unit_id = unit;
      std::string record_key = filed->GetKey();
      context_->Apply(std::move(record_key), std::move(filed));
    }
    if (booked_trades_.contains({user_key, trade->exchange_trade_id})) continue;
    rows.push_back({user_key, trade->exchange_trade_id, trade->order_id, unit, trade->exchange_id,
                    trade->instrument_id, static_cast<int32_t>(trade->direction),
                    static_cast<int32_t>(trade->offset), trade->volume, trade->price,
                    trade->commission, trade->trade_date_time});
  }
  // The trades of one step (a login's snapshot holds the day's) in the order
  // they happened, so that each is booked after those before it.
  std::stable_sort(rows.begin(), rows.end(), BookedBefore);
  for (const UnitTradeRow& row : rows) {
    if (booked_trades_.contains({row.user_key, row.trade_id})) continue;
    db_->AddTrade(row);
    Book(row);
  }
}

double TradingUnitBookService::VolumeMultiple(const std::string& symbol) const {
  auto& nodes = context_->Store().readers.front()->Nodes<md::Instrument>();
  auto it = nodes.find(std::string_view(symbol));
  if (it == nodes.end() || !it->second->latest || it->second->latest->VolumeMultiple() <= 0) {
    return 1.0;
  }
  return it->second->latest->VolumeMultiple();
}

void TradingUnitBookService::Replay(UnitPosition& position, const UnitTradeRow& trade,
                                    double multiple) const {
  const double value = trade.price * trade.volume * multiple;
  const bool buy = static_cast<Direction>(trade.direction) == Direction::kBuy;
  position.commission += trade.commission;
  if (static_cast<Offset>(trade.offset) == Offset::kOpen) {
    (buy ? position.long_volume : position.short_volume) += trade.volume;
    (buy ? position.long_cost : position.short_cost) += value;
    return;
  }
  // A buy closes the short side, a sell the long side, at their average cost.
  int32_t& volume = buy ? position.short_volume : position.long_volume;
  double& cost = buy ? position.short_cost : position.long_cost;
  const int32_t closed = std::min(volume, trade.volume);
  const double closed_cost = volume > 0 ? cost * closed / volume : 0;
  const double closed_value = trade.price * closed * multiple;
  const double close_profit = buy ? closed_cost - closed_value : closed_value - closed_cost;
  (buy ? position.close_profit_short : position.close_profit_long) += close_profit;
  volume -= closed;
  cost -= closed_cost;
}

void TradingUnitBookService::Book(const UnitTradeRow& trade) {
  booked_trades_.insert({trade.user_key, trade.trade_id});
  const std::string symbol = trade.exchange_id + "." + trade.instrument_id;
  const PositionKey position_key{trade.user_key, trade.unit_id, symbol};
  UnitBook& book = books_[position_key];
  book.exchange_id = trade.exchange_id;
  book.instrument_id = trade.instrument_id;
  const double multiple = VolumeMultiple(symbol);
  const UnitPosition before = book.position;
  auto at = std::upper_bound(book.trades.begin(), book.trades.end(), trade, BookedBefore);
  const bool latest = at == book.trades.end();
  book.trades.insert(at, trade);
  if (latest) {
    Replay(book.position, trade, multiple);
  } else {
    // A trade that happened before ones already booked: replay the book.
    book.position = {};
    for (const UnitTradeRow& each : book.trades) Replay(book.position, each, multiple);
  }
  FilePosition(position_key, book);

  const FundsKey funds_key{trade.user_key, trade.unit_id};
  UnitFunds& funds = funds_[funds_key];
  funds.close_profit += book.position.close_profit_long + book.position.close_profit_short -
                        before.close_profit_long - before.close_profit_short;
  funds.commission += book.position.commission - before.commission;
  FileFunds(funds_key, funds);
}

void TradingUnitBookService::FilePosition(const PositionKey& key, const UnitBook& book) {
  const auto& [user_key, unit, symbol] = key;
  const UnitPosition& position = book.position;
  const double multiple = VolumeMultiple(symbol);
  auto record = std::make_shared<future::Position>();
  record->user_key = user_key;
  record->user_id = user_key;
  record->unit_id = unit;
  record->exchange_id = book.exchange_id;
  record->instrument_id = book.instrument_id;
  record->volume_long_today = position.long_volume;
  record->volume_short_today = position.short_volume;
  record->close_profit_long = position.close_profit_long;
  record->close_profit_short = position.close_profit_short;
  if (position.long_volume > 0) {
    record->open_price_long = position.long_cost / position.long_volume / multiple;
    record->position_price_long = record->open_price_long;
  }
  if (position.short_volume > 0) {
    record->open_price_short = position.short_cost / position.short_volume / multiple;
    record->position_price_short = record->open_price_short;
  }
  std::string record_key = record->GetKey();
  context_->Apply(std::move(record_key), std::move(record));
}

void TradingUnitBookService::FileFunds(const FundsKey& key, const UnitFunds& funds) {
  auto record = std::make_shared<future::Account>();
  record->user_key = key.first;
  record->user_id = key.first;
  record->unit_id = key.second;
  record->currency = "CNY";
  record->close_profit = funds.close_profit;
  record->commission = funds.commission;
  // The unit's result; its funds are the account's at the counter, so the
  // unit shows no available money of its own.
  record->balance = funds.close_profit - funds.commission;
  std::string record_key = record->GetKey();
  context_->Apply(std::move(record_key), std::move(record));
}

std::string TradingUnitBookService::RefuseOrder(const future::InsertOrder& order) const {
  if (order.unit_id == 0 || order.offset == Offset::kOpen || order.volume <= 0) return {};
  const std::string symbol = order.exchange_id + "." + order.instrument_id;
  const PositionKey key{order.user_key, order.unit_id, symbol};
  const bool long_side = order.direction == Direction::kSell;
  int32_t closable = 0;
  if (auto book = books_.find(key); book != books_.end()) {
    closable = long_side ? book->second.position.long_volume : book->second.position.short_volume;
  }
  for (const auto& [record_key, working] : working_closes_) {
    if (working.position == key && working.long_side == long_side) closable -= working.volume;
  }
  closable = std::max(closable, 0);
  if (order.volume <= closable) return {};
  return msg::CloseBeyondUnit(order.unit_id, symbol, long_side, closable, order.volume);
}

std::vector<int32_t> TradingUnitBookService::Units(const std::string& account_key) const {
  std::set<int32_t> units;
  for (const auto& [key, book] : books_) {
    if (std::get<0>(key) == account_key) units.insert(std::get<1>(key));
  }
  return {units.begin(), units.end()};
}

namespace {

// Files the changed totals of `view`; a total without any unit record left
// behind it is deleted.
template <typename R>
void FileTotals(EngineContext& context, NodeDbAdvanceView<R>& view) {
  for (const auto& node : view.changed) {
    auto sources = view.sources.find(node);
    if (sources == view.sources.end() || sources->second.empty()) {
      context.Apply(node->key, std::shared_ptr<R>());
      view.sources.erase(node);
      view.merged_nodes.erase(std::string_view(node->key));
      continue;
    }
    context.Apply(node->key, std::make_shared<R>(*node->latest));
  }
  view.changed.clear();
  view.commit_changes.clear();
}

}  // namespace

void TradingUnitBookService::PublishTotals() {
  FileTotals(*context_, *position_totals_);
  FileTotals(*context_, *account_totals_);
}

void TradingUnitBookService::DeleteUnit(const std::string& account_key, int32_t unit) {
  if (!db_ || !context_) return;
  // Records that reached the store since the last step (an order refused
  // here is filed at once) are the unit's too: book them, then delete.
  BookStoredTrades();
  ReadOrders();
  ReadTrades();
  db_->DeleteUnit(account_key, unit);
  dropped_orders_.clear();
  for (DroppedOrder& row : db_->DroppedOrders()) dropped_orders_.insert(std::move(row));
  const auto deleted = [&](const std::string& user_key, int32_t of) {
    return user_key == account_key && (unit == 0 || of == unit);
  };
  std::erase_if(order_units_,
                [&](const auto& entry) { return deleted(entry.first.first, entry.second); });
  std::erase_if(working_closes_, [&](const auto& entry) {
    return deleted(std::get<0>(entry.second.position), std::get<1>(entry.second.position));
  });
  for (auto it = books_.begin(); it != books_.end();) {
    const auto& [user_key, of, symbol] = it->first;
    if (!deleted(user_key, of)) {
      ++it;
      continue;
    }
    context_->Apply(future::PositionBase::MakeKey(user_key, of, symbol),
                    std::shared_ptr<future::Position>());
    it = books_.erase(it);
  }
  for (auto it = funds_.begin(); it != funds_.end();) {
    if (!deleted(it->first.first, it->first.second)) {
      ++it;
      continue;
    }
    context_->Apply(future::AccountBase::MakeKey(it->first.first, it->first.second, "CNY"),
                    std::shared_ptr<future::Account>());
    it = funds_.erase(it);
  }
}

}  // namespace vexa::units
