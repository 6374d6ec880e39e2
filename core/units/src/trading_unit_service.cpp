#include "vexa/units/trading_unit_service.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa/base/civil_date.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/engine/lkapi_options.h"
#include "vexa/market/exchange_rules.h"
#include "vexa/market/product_table.h"
#include "vexa/market/quoted_settlement.h"
#include "vexa/records/md.h"
#include "vexa/units/trade_sequence.h"
#include "vexa/units/unit_messages.h"

namespace vexa::units {
namespace {

using future::Direction;
using future::Offset;

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// The order id of a unit's share of an account's event (a trade without an
// order), followed by the unit: no counter's order id starts with the unit
// separator.
constexpr const char* kEventSharePrefix =
    "\x1f"
    "event-unit-";

// "YYYYMMDD" -> day number; 0 when the text is no such date.
int32_t DayOfCompactDate(std::string_view text) {
  if (text.size() != 8) return 0;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  const int year = value / 10000;
  const int month = value / 100 % 100;
  const int day = value % 100;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return 0;
  return DaysFromCivil(year, month, day);
}

bool SplitsCloseToday(std::string_view exchange_id) {
  return market::RulesOf(exchange_id).splits_close_today;
}

// The records a unit's books are made from: a unit from 1 on (not the
// account's own records of unit 0, nor the totals).
template <typename R>
bool OfAUnit(const std::shared_ptr<const R>& record) {
  return record->unit_id > 0;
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
  total->unit_id = TradingUnitService::kTotalsUnit;
}

void FoldPosition(NodePtr<future::Position>, future::Position* total, const future::Position* unit,
                  bool& merge) {
  const int sign = merge ? 1 : -1;
  SetTotalIdentity(total, *unit);
  total->exchange_id = unit->exchange_id;
  total->instrument_id = unit->instrument_id;
  total->volume_long_today += sign * unit->volume_long_today;
  total->volume_long_his += sign * unit->volume_long_his;
  total->volume_long_yd += sign * unit->volume_long_yd;
  total->volume_long_frozen_today += sign * unit->volume_long_frozen_today;
  total->volume_long_frozen_his += sign * unit->volume_long_frozen_his;
  total->volume_short_today += sign * unit->volume_short_today;
  total->volume_short_his += sign * unit->volume_short_his;
  total->volume_short_yd += sign * unit->volume_short_yd;
  total->volume_short_frozen_today += sign * unit->volume_short_frozen_today;
  total->volume_short_frozen_his += sign * unit->volume_short_frozen_his;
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
  if (!calendar_) {
    const std::string run_path = RunPathOf(context.Options());
    calendar_ = std::make_shared<const market::TradingCalendar>(
        run_path.empty() ? market::TradingCalendar()
                         : market::TradingCalendar(market::LoadProductTable(run_path)));
  }
  db_ = std::make_unique<UnitDatabase>(db_path_, context.Options().trading_unit_brokers);
  login_changes_ = ChangeCollector<future::LoginContent>();
  order_changes_ = ChangeCollector<future::Order>();
  trade_changes_ = ChangeCollector<future::Trade>();
  position_totals_ = std::make_shared<NodeDbAdvanceView<future::Position>>(
      [](const std::shared_ptr<const future::Position>& p) {
        return future::PositionBase::MakeKey(p->user_key.view(), kTotalsUnit, p->Symbol());
      },
      FoldPosition, OfAUnit<future::Position>);
  account_totals_ = std::make_shared<NodeDbAdvanceView<future::Account>>(
      [](const std::shared_ptr<const future::Account>& a) {
        return future::AccountBase::MakeKey(a->user_key.view(), kTotalsUnit, "CNY");
      },
      FoldAccount, OfAUnit<future::Account>);
  auto& reader = *context.Store().readers.front();
  reader.AddAdvanceView(login_changes_);
  reader.AddAdvanceView(order_changes_);
  reader.AddAdvanceView(trade_changes_);
  reader.AddAdvanceView(position_totals_);
  reader.AddAdvanceView(account_totals_);

  for (const UnitOrderRow& row : db_->Orders()) {
    order_units_[{row.user_key, row.order_id}] = row.unit_id;
  }
  for (const DroppedOrder& row : db_->DroppedOrders()) {
    dropped_orders_[{row.user_key, row.order_id}] = row.insert_time;
  }
  for (const UnitSettlementRow& row : db_->Settlements()) {
    settlements_[{row.exchange_id, row.instrument_id, row.trading_day}] = row.settlement;
  }
}

bool TradingUnitBookService::Poll(EngineContext&) {
  // Totals folded from records applied after this service's AfterApply wait
  // for the next step, as do the books of the file: do not let that step sleep.
  return position_totals_ && (!stored_trades_booked_ || !position_totals_->changed.empty() ||
                              !account_totals_->changed.empty());
}

void TradingUnitBookService::AfterApply(EngineContext&) {
  ReadLogins();
  BookStoredTrades();
  ReadOrders();
  ReadTrades();
  for (const PositionKey& key : std::exchange(frozen_changed_, {})) {
    if (auto it = books_.find(key); it != books_.end()) FilePosition(key, it->second);
  }
  SettleWaitingBooks();
  PublishTotals();
}

void TradingUnitBookService::Stop() {
  context_ = nullptr;
}

void TradingUnitBookService::ReadLogins() {
  for (const auto& login : TakeChanges(*login_changes_)) {
    const int32_t day = DayOfCompactDate(login->trading_day);
    if (day == 0) continue;
    const std::string user_key = login->user_key;
    int32_t& known = trading_days_[user_key];
    if (known == day) continue;
    known = day;
    // A new trading day: today's lots of the day before are history lots now.
    for (const auto& [key, book] : books_) {
      if (std::get<0>(key) == user_key) File(key);
    }
  }
}

void TradingUnitBookService::BookStoredTrades() {
  if (stored_trades_booked_) return;
  stored_trades_booked_ = true;
  // After the first apply: the catalogue's instruments, with their volume
  // multiples, are in the store.
  for (UnitTradeRow& row : db_->Trades()) {
    // Rows of files that did not keep the day: the local day of the time.
    if (row.trading_day == 0) row.trading_day = LocalDayOf(row.trade_time);
    // An event shared when it came: its units' shares are the rows booked.
    if (row.order_id.empty() && row.unit_id == 0) {
      booked_trades_.insert({row.user_key, row.trade_id, row.order_id, row.trade_time});
      continue;
    }
    if (row.trade_time == 0) {
      untimed_trades_[{row.user_key, row.trade_id, row.order_id}] = {
          row.user_key, row.unit_id, row.exchange_id + "." + row.instrument_id};
    }
    Book(row);
  }
}

bool TradingUnitBookService::IsDropped(const std::string& user_key, const std::string& order_id,
                                       int64_t insert_time) const {
  auto it = dropped_orders_.find({user_key, order_id});
  if (it == dropped_orders_.end()) return false;
  // A later order that a counter gave the same id is not the dropped one.
  return it->second == 0 || insert_time == 0 || it->second == insert_time;
}

int64_t TradingUnitBookService::OrderInsertTime(const std::string& user_key,
                                                const std::string& order_id) const {
  auto& nodes = context_->Store().readers.front()->Nodes<future::Order>();
  auto it = nodes.find(std::string_view(future::OrderBase::MakeKey(user_key, order_id)));
  return it == nodes.end() || !it->second->latest ? 0 : it->second->latest->insert_date_time;
}

void TradingUnitBookService::ReadOrders() {
  for (const auto& order : TakeChanges(*order_changes_)) {
    const OrderKey key{order->user_key, order->order_id};
    if (IsDropped(key.first, key.second, order->insert_date_time)) continue;
    if (order->unit_id != 0) {
      // A counter that numbers its orders again gives an old id to a new
      // order: the latest record that names a unit holds.
      auto [it, added] = order_units_.emplace(key, order->unit_id);
      if (added || it->second != order->unit_id) {
        it->second = order->unit_id;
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
  const PositionKey position{order.user_key, order.unit_id, order.Symbol()};
  auto it = working_closes_.find(record_key);
  if (order.offset == Offset::kOpen || order.status != future::OrderStatus::kAlive ||
      order.volume_left <= 0) {
    if (it == working_closes_.end()) return;
    frozen_changed_.insert(it->second.position);
    working_closes_.erase(it);
    return;
  }
  // A sell closes the long side, a buy the short side.
  const WorkingClose close{position, order.direction == Direction::kSell,
                           order.offset == Offset::kCloseToday, order.volume_left};
  if (it != working_closes_.end() && it->second.position == close.position &&
      it->second.volume == close.volume) {
    return;
  }
  frozen_changed_.insert(position);
  working_closes_[std::move(record_key)] = close;
}

int32_t TradingUnitBookService::CurrentDay(const std::string& user_key) const {
  auto it = trading_days_.find(user_key);
  return it == trading_days_.end() ? 0 : it->second;
}

// A trade in the night belongs to a later trading day than its calendar
// day: one of an evening (from the day's end at 15:30) to the next trading
// day (Friday's to Monday), one after midnight (to the night's end at 03:00)
// to the trading day on or after its day (Saturday's to Monday).
int32_t TradingUnitBookService::TradingDayOf(int64_t trade_time) const {
  const int32_t local_day = LocalDayOf(trade_time);
  const int64_t second = LocalSecondOfDay(trade_time);
  if (second >= kTradingDayEndOffset / kNanoPerSecond) return calendar_->NextTradingDay(local_day);
  if (second < kNightEndOffset / kNanoPerSecond) return calendar_->OnOrAfter(local_day);
  return local_day;
}

void TradingUnitBookService::ReadTrades() {
  std::vector<UnitTradeRow> rows;
  for (const auto& trade : TakeChanges(*trade_changes_)) {
    const std::string user_key = trade->user_key;
    // An event of the account's whole position (expiry, exercise,
    // assignment, lapse): no order, and shared below by the units' lots.
    const bool event = trade->order_id.empty();
    if (!event &&
        IsDropped(user_key, trade->order_id, OrderInsertTime(user_key, trade->order_id))) {
      continue;
    }
    int32_t unit = event ? 0 : trade->unit_id;
    if (unit == 0 && !event) {
      auto it = order_units_.find({user_key, trade->order_id});
      if (it == order_units_.end()) continue;
      unit = it->second;
      auto filed = std::make_shared<future::Trade>(*trade);
      filed->unit_id = unit;
      std::string record_key = filed->GetKey();
      context_->Apply(std::move(record_key), std::move(filed));
    }
    if (booked_trades_.contains(
            {user_key, trade->exchange_trade_id, trade->order_id, trade->trade_date_time})) {
      continue;
    }
    rows.push_back({user_key, trade->exchange_trade_id, trade->order_id, unit, trade->exchange_id,
                    trade->instrument_id, static_cast<int32_t>(trade->direction),
                    static_cast<int32_t>(trade->offset), trade->volume, trade->price,
                    trade->commission, trade->trade_date_time,
                    TradingDayOf(trade->trade_date_time)});
  }
  // The trades of one step (a login's snapshot holds the day's) in the order
  // they happened, so that each is booked after those before it.
  std::stable_sort(rows.begin(), rows.end(), BookedBefore);
  for (const UnitTradeRow& row : rows) {
    if (booked_trades_.contains({row.user_key, row.trade_id, row.order_id, row.trade_time})) {
      continue;
    }
    if (TimeUntimedTrade(row)) continue;
    if (row.order_id.empty()) {
      ShareEvent(row);
      continue;
    }
    db_->AddTrade(row);
    Book(row);
  }
}

void TradingUnitBookService::ShareEvent(const UnitTradeRow& event) {
  const std::string symbol = event.exchange_id + "." + event.instrument_id;
  const auto direction = static_cast<Direction>(event.direction);
  std::map<int32_t, int32_t> shares;  // lots by unit
  if (static_cast<Offset>(event.offset) != Offset::kOpen) {
    // The event closes the whole side: every unit's lots of it (a sell
    // closes the long side, a buy the short side).
    const bool long_side = direction == Direction::kSell;
    for (const auto& [key, book] : books_) {
      const auto& [user_key, unit, of] = key;
      if (user_key != event.user_key || unit <= 0 || of != symbol) continue;
      const int32_t held = book.lots.Count(long_side, book.lots.Day()).Total();
      if (held > 0) shares[unit] = held;
    }
    // An exercise opens the underlying's lots right after it closes the
    // option's side, at the same time: the units' lots of that side open them.
    exercised_[{event.user_key, event.trade_time}] = shares;
  } else if (auto exercised = exercised_.extract({event.user_key, event.trade_time});
             !exercised.empty()) {
    shares = std::move(exercised.mapped());
  }
  // The event is kept as it came (unit 0, no book), so that a later report
  // of it shares nothing again; each unit's share is a trade of its own.
  db_->AddTrade(event);
  booked_trades_.insert({event.user_key, event.trade_id, event.order_id, event.trade_time});
  for (const auto& [unit, volume] : shares) {
    UnitTradeRow share = event;
    share.unit_id = unit;
    share.order_id = std::string(kEventSharePrefix) + std::to_string(unit);
    share.volume = volume;
    share.commission = event.volume > 0 ? event.commission * volume / event.volume : 0.0;
    db_->AddTrade(share);
    Book(share);
  }
}

bool TradingUnitBookService::TimeUntimedTrade(const UnitTradeRow& trade) {
  auto untimed = untimed_trades_.find({trade.user_key, trade.trade_id, trade.order_id});
  if (untimed == untimed_trades_.end()) return false;
  const PositionKey key = untimed->second;
  untimed_trades_.erase(untimed);
  db_->SetTradeTime(trade);
  booked_trades_.erase({trade.user_key, trade.trade_id, trade.order_id, 0});
  booked_trades_.insert({trade.user_key, trade.trade_id, trade.order_id, trade.trade_time});
  auto book = books_.find(key);
  if (book == books_.end()) return true;
  for (UnitTradeRow& row : book->second.trades) {
    if (row.trade_id == trade.trade_id && row.order_id == trade.order_id && row.trade_time == 0) {
      row.trade_time = trade.trade_time;
      row.trading_day = trade.trading_day;
    }
  }
  std::stable_sort(book->second.trades.begin(), book->second.trades.end(), BookedBefore);
  Rebuild(key, book->second);
  File(key);
  return true;
}

const md::Instrument* TradingUnitBookService::InstrumentOf(std::string_view symbol) const {
  auto& nodes = context_->Store().readers.front()->Nodes<md::Instrument>();
  auto it = nodes.find(symbol);
  return it == nodes.end() || !it->second->latest ? nullptr : it->second->latest.get();
}

UnitLots::Terms TradingUnitBookService::TermsOf(const std::string& exchange_id,
                                                const std::string& instrument_id) const {
  UnitLots::Terms terms{.splits = SplitsCloseToday(exchange_id)};
  if (const md::Instrument* ins = InstrumentOf(exchange_id + "." + instrument_id)) {
    if (ins->VolumeMultiple() > 0) terms.volume_multiple = ins->VolumeMultiple();
    terms.option = ins->ProductClass() == md::ProductClass::kOption;
  }
  return terms;
}

double TradingUnitBookService::Settlement(const std::string& user_key,
                                          const std::string& exchange_id,
                                          const std::string& instrument_id, int32_t day) {
  const SettlementKey key{exchange_id, instrument_id, day};
  if (auto it = settlements_.find(key); it != settlements_.end()) return it->second;
  if (day == 0 || day != CurrentDay(user_key)) return kUnknown;
  // The settlement before the day the counter trades now: the quote's
  // previous settlement once the quote is of that day; before its first
  // quote (a login in the evening or before the open), the settlement of
  // the day the quote shows, once that day has ended.
  auto& nodes = context_->Store().readers.front()->Nodes<md::Instrument>();
  auto it = nodes.find(std::string_view(exchange_id + "." + instrument_id));
  if (it == nodes.end() || !it->second->latest) return kUnknown;
  const md::Instrument& quote = *it->second->latest;
  // A quote without a time is taken to be of the day; one of a day without
  // trading (a weekend's daytime) shows the trading day before it.
  const int32_t quoted = quote.datetime != 0 ? TradingDayOf(quote.datetime) : day;
  const double price = market::QuotedSettlement(*calendar_, calendar_->OnOrBefore(quoted),
                                                calendar_->PrevTradingDay(day), quote.settlement,
                                                quote.pre_settlement);
  if (!std::isfinite(price) || price <= 0) return kUnknown;
  settlements_[key] = price;
  db_->AddSettlement({exchange_id, instrument_id, day, price});
  return price;
}

void TradingUnitBookService::Rebuild(const PositionKey& key, UnitBook& book) {
  const std::string& user_key = std::get<0>(key);
  const UnitLots::Terms terms = TermsOf(book.exchange_id, book.instrument_id);
  book.lots = {};
  for (const UnitTradeRow& trade : book.trades) {
    book.lots.RollTo(trade.trading_day,
                     Settlement(user_key, book.exchange_id, book.instrument_id, trade.trading_day));
    book.lots.Apply(trade, terms);
  }
}

void TradingUnitBookService::Book(const UnitTradeRow& trade) {
  booked_trades_.insert({trade.user_key, trade.trade_id, trade.order_id, trade.trade_time});
  const std::string symbol = trade.exchange_id + "." + trade.instrument_id;
  const PositionKey position_key{trade.user_key, trade.unit_id, symbol};
  UnitBook& book = books_[position_key];
  book.exchange_id = trade.exchange_id;
  book.instrument_id = trade.instrument_id;
  auto at = std::upper_bound(book.trades.begin(), book.trades.end(), trade, BookedBefore);
  const bool latest = at == book.trades.end() && trade.trading_day >= book.lots.Day();
  book.trades.insert(at, trade);
  if (latest) {
    book.lots.RollTo(trade.trading_day, Settlement(trade.user_key, trade.exchange_id,
                                                   trade.instrument_id, trade.trading_day));
    book.lots.Apply(trade, TermsOf(trade.exchange_id, trade.instrument_id));
  } else {
    // A trade that happened before ones already booked: replay the book.
    Rebuild(position_key, book);
  }
  File(position_key);
}

int32_t TradingUnitBookService::CountDay(const PositionKey& key, const UnitBook& book) const {
  return std::max(CurrentDay(std::get<0>(key)), book.lots.Day());
}

void TradingUnitBookService::File(const PositionKey& key) {
  auto it = books_.find(key);
  if (it == books_.end()) return;
  UnitBook& book = it->second;
  const int32_t day = CountDay(key, book);
  if (day > book.lots.Day()) {
    const double settlement =
        Settlement(std::get<0>(key), book.exchange_id, book.instrument_id, day);
    const LotCount long_lots = book.lots.Count(true, day);
    const LotCount short_lots = book.lots.Count(false, day);
    if (!std::isfinite(settlement) && long_lots.Total() + short_lots.Total() > 0) {
      unsettled_.insert(key);
    }
    book.lots.RollTo(day, settlement);
  }
  FilePosition(key, book);
  FileFunds({std::get<0>(key), std::get<1>(key)});
}

void TradingUnitBookService::SettleWaitingBooks() {
  for (auto it = unsettled_.begin(); it != unsettled_.end();) {
    const auto book = books_.find(*it);
    if (book == books_.end()) {
      it = unsettled_.erase(it);
      continue;
    }
    const std::string& user_key = std::get<0>(*it);
    const int32_t day = book->second.lots.Day();
    if (day != CurrentDay(user_key) ||
        !std::isfinite(
            Settlement(user_key, book->second.exchange_id, book->second.instrument_id, day))) {
      ++it;
      continue;
    }
    // Held at the settlement now known: the day's closes of history lots
    // count from it.
    Rebuild(*it, book->second);
    const PositionKey key = *it;
    it = unsettled_.erase(it);
    File(key);
  }
}

LotCount TradingUnitBookService::Frozen(const PositionKey& key, const UnitBook& book,
                                        bool long_side, int32_t day) const {
  const bool splits = SplitsCloseToday(book.exchange_id);
  const LotCount held = book.lots.Count(long_side, day);
  LotCount frozen;
  for (const auto& [record_key, working] : working_closes_) {
    if (working.position != key || working.long_side != long_side) continue;
    const LotCount free{held.today - frozen.today, held.history - frozen.history};
    const LotCount takes = CloseTakes(splits, working.close_today, working.volume, free);
    frozen.today += takes.today;
    frozen.history += takes.history;
  }
  return frozen;
}

void TradingUnitBookService::FilePosition(const PositionKey& key, const UnitBook& book) {
  const auto& [user_key, unit, symbol] = key;
  const int32_t day = CountDay(key, book);
  const bool of_the_day = book.lots.Day() == day;
  const LotCount long_lots = book.lots.Count(true, day);
  const LotCount short_lots = book.lots.Count(false, day);
  const LotCount long_frozen = Frozen(key, book, true, day);
  const LotCount short_frozen = Frozen(key, book, false, day);
  auto record = std::make_shared<future::Position>();
  record->user_key = user_key;
  record->user_id = user_key;
  record->unit_id = unit;
  record->exchange_id = book.exchange_id;
  record->instrument_id = book.instrument_id;
  record->volume_long_today = long_lots.today;
  record->volume_long_his = long_lots.history;
  record->volume_long_yd = of_the_day ? book.lots.Long().yesterday : long_lots.history;
  record->volume_long_frozen_today = long_frozen.today;
  record->volume_long_frozen_his = long_frozen.history;
  record->volume_short_today = short_lots.today;
  record->volume_short_his = short_lots.history;
  record->volume_short_yd = of_the_day ? book.lots.Short().yesterday : short_lots.history;
  record->volume_short_frozen_today = short_frozen.today;
  record->volume_short_frozen_his = short_frozen.history;
  record->close_profit_long = of_the_day ? book.lots.Long().close_profit : 0;
  record->close_profit_short = of_the_day ? book.lots.Short().close_profit : 0;
  record->open_price_long = UnitLots::OpenPrice(book.lots.Long());
  record->position_price_long = UnitLots::PositionPrice(book.lots.Long());
  record->open_price_short = UnitLots::OpenPrice(book.lots.Short());
  record->position_price_short = UnitLots::PositionPrice(book.lots.Short());
  std::string record_key = record->GetKey();
  context_->Apply(std::move(record_key), std::move(record));
}

void TradingUnitBookService::FileFunds(const FundsKey& key) {
  double close_profit = 0;
  // The day's trades of every instrument in the order they happened: their
  // commissions are summed as the account sums them, trade after trade, so
  // that the unit's total is the account's to the last bit.
  std::vector<const UnitTradeRow*> day_trades;
  for (auto it = books_.lower_bound({key.first, key.second, std::string()});
       it != books_.end() && std::get<0>(it->first) == key.first &&
       std::get<1>(it->first) == key.second;
       ++it) {
    // The trading day's figures, as the counter's account shows them.
    const UnitLots& lots = it->second.lots;
    if (lots.Day() != CountDay(it->first, it->second)) continue;
    close_profit += lots.Long().close_profit + lots.Short().close_profit;
    for (const UnitTradeRow& trade : it->second.trades) {
      if (trade.trading_day == lots.Day()) day_trades.push_back(&trade);
    }
  }
  std::sort(day_trades.begin(), day_trades.end(),
            [](const UnitTradeRow* a, const UnitTradeRow* b) { return BookedBefore(*a, *b); });
  double commission = 0;
  for (const UnitTradeRow* trade : day_trades) commission += trade->commission;
  funds_.insert(key);
  auto record = std::make_shared<future::Account>();
  record->user_key = key.first;
  record->user_id = key.first;
  record->unit_id = key.second;
  record->currency = "CNY";
  record->close_profit = close_profit;
  record->commission = commission;
  // The unit's result; its funds are the account's at the counter, so the
  // unit shows no available money of its own.
  record->balance = close_profit - commission;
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
    const int32_t day = CountDay(key, book->second);
    const LotCount held = book->second.lots.Count(long_side, day);
    const LotCount frozen = Frozen(key, book->second, long_side, day);
    const LotCount free{held.today - frozen.today, held.history - frozen.history};
    if (!SplitsCloseToday(order.exchange_id)) {
      closable = free.Total();
    } else {
      closable = order.offset == Offset::kCloseToday ? free.today : free.history;
    }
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
  ReadLogins();
  BookStoredTrades();
  ReadOrders();
  ReadTrades();
  const auto deleted = [&](const std::string& user_key, int32_t of) {
    return user_key == account_key && (unit == 0 || of == unit);
  };
  // The insert times of the unit's orders, to tell them from later orders
  // of the same ids.
  std::set<std::string> order_ids;
  for (const auto& [key, of] : order_units_) {
    if (deleted(key.first, of)) order_ids.insert(key.second);
  }
  for (const auto& [key, book] : books_) {
    if (!deleted(std::get<0>(key), std::get<1>(key))) continue;
    for (const UnitTradeRow& trade : book.trades) order_ids.insert(trade.order_id);
  }
  // The store's order of an id is the unit's when it names the unit (an id
  // of an earlier journal may name another unit's order now).
  std::vector<DroppedOrder> known;
  auto& orders = context_->Store().readers.front()->Nodes<future::Order>();
  for (const std::string& order_id : order_ids) {
    auto it = orders.find(std::string_view(future::OrderBase::MakeKey(account_key, order_id)));
    if (it == orders.end() || !it->second->latest) continue;
    const future::Order& order = *it->second->latest;
    if (deleted(account_key, order.unit_id) && order.insert_date_time != 0) {
      known.push_back({account_key, order_id, order.insert_date_time});
    }
  }
  db_->DeleteUnit(account_key, unit, known);
  dropped_orders_.clear();
  for (const DroppedOrder& row : db_->DroppedOrders()) {
    dropped_orders_[{row.user_key, row.order_id}] = row.insert_time;
  }
  std::erase_if(order_units_,
                [&](const auto& entry) { return deleted(entry.first.first, entry.second); });
  std::erase_if(working_closes_, [&](const auto& entry) {
    return deleted(std::get<0>(entry.second.position), std::get<1>(entry.second.position));
  });
  std::erase_if(untimed_trades_, [&](const auto& entry) {
    return deleted(std::get<0>(entry.second), std::get<1>(entry.second));
  });
  const auto deleted_position = [&](const PositionKey& key) {
    return deleted(std::get<0>(key), std::get<1>(key));
  };
  std::erase_if(unsettled_, deleted_position);
  std::erase_if(frozen_changed_, deleted_position);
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
    if (!deleted(it->first, it->second)) {
      ++it;
      continue;
    }
    context_->Apply(future::AccountBase::MakeKey(it->first, it->second, "CNY"),
                    std::shared_ptr<future::Account>());
    it = funds_.erase(it);
  }
}

}  // namespace vexa::units
