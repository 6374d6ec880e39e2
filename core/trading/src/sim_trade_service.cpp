#include "vexa/trading/sim_trade_service.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "market_slots.h"
#include "sim_records.h"
#include "vexa/backtest/backtest_service.h"
#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/market/product_table.h"
#include "vexa/market/quoted_settlement.h"
#include "vexa/records/future.h"
#include "vexa/simulator/bar_path.h"
#include "vexa/simulator/sim_messages.h"

namespace vexa::trading {
namespace {

bool BySymbol(const MarketSlots::Moved& a, const MarketSlots::Moved& b) {
  return a.node->key < b.node->key;
}

constexpr int32_t kServiceError = 1;
const char* kUnsupportedBackend = "登录失败, 不支持该交易后台";

}  // namespace

// Queues the records of one account's changes on the engine's apply path.
class SimTradeService::RecordSink : public simulator::SimSink {
 public:
  // `changed`: gets the symbol of every order and trade drained, whose
  // account may follow that symbol no more.
  RecordSink(EngineContext*& context, std::vector<std::string>& changed)
      : context_(context), changed_(changed) {}

  void Begin(const std::string& account_key, int64_t now) {
    key_ = &account_key;
    now_ = now;
  }

  void OnOrder(const simulator::SimOrder& o) override {
    changed_.push_back(o.Symbol());
    Apply(OrderRecord(*key_, o));
  }
  void OnTrade(const simulator::SimTrade& t) override {
    changed_.push_back(t.Symbol());
    Apply(TradeRecord(*key_, t));
  }
  // A position or account revalued at each quote sends a copy of the record
  // it sent last with its values set anew, under the key kept with it.
  void OnPosition(const simulator::SimPosition& p) override {
    Sent<future::Position>& sent = positions_[&p];
    if (SamePosition(sent.record.get(), p)) {
      Resend(sent, [&p](future::Position& r) { FillPositionValues(p, r); });
    } else {
      Send(sent, PositionRecord(*key_, p, InstrumentNode(p.Symbol())));
    }
  }
  void OnAccount(const simulator::SimAccountState& a) override {
    Sent<future::Account>& sent = accounts_[&a];
    if (sent.record != nullptr && sent.record->user_key == *key_) {
      Resend(sent, [&a](future::Account& r) { FillAccountValues(a, r); });
    } else {
      Send(sent, AccountRecord(*key_, a));
    }
  }
  void OnRate(const std::string& symbol, const simulator::SimRate& r) override {
    Apply(RateRecord(*key_, symbol, r));
  }
  void OnNotice(const std::string& text, int64_t at) override {
    Apply(NoticeRecord(*key_, "sim" + std::to_string(++notice_seq_), at != 0 ? at : now_, text));
  }

 private:
  template <typename R>
  void Apply(std::shared_ptr<R> record) {
    std::string key = record->GetKey();
    context_->Apply(std::move(key), std::move(record));
  }

  // The record last sent for one of the simulator's positions or accounts
  // (found by its address), with its key.
  template <typename R>
  struct Sent {
    std::string key;
    std::shared_ptr<const R> record;
  };

  template <typename R>
  void Send(Sent<R>& sent, std::shared_ptr<R> record) {
    sent.key = record->GetKey();
    sent.record = record;
    context_->Apply(std::string(sent.key), std::move(record));
  }

  template <typename R, typename Fill>
  void Resend(Sent<R>& sent, const Fill& fill) {
    auto record = std::make_shared<R>(*sent.record);
    fill(*record);
    sent.record = record;
    context_->Apply(std::string(sent.key), std::move(record));
  }

  // Whether `r` was sent for `p` of this account, its instrument's record
  // still in the store (an address can be taken again by another position).
  bool SamePosition(const future::Position* r, const simulator::SimPosition& p) const {
    return r != nullptr && r->unit_id == p.unit_id && r->user_key == *key_ &&
           r->exchange_id == p.exchange_id && r->instrument_id == p.instrument_id &&
           r->instrument != nullptr && r->instrument->latest != nullptr;
  }

  NodeLink<md::Instrument> InstrumentNode(const std::string& symbol) {
    auto& nodes = context_->Store().readers.front()->Nodes<md::Instrument>();
    auto it = nodes.find(symbol);
    return it == nodes.end() ? nullptr : it->second;
  }

  EngineContext*& context_;
  std::vector<std::string>& changed_;
  const std::string* key_ = nullptr;
  int64_t now_ = 0;
  uint64_t notice_seq_ = 0;
  std::unordered_map<const void*, Sent<future::Position>> positions_;
  std::unordered_map<const void*, Sent<future::Account>> accounts_;
};

SimTradeService::SimTradeService(std::shared_ptr<const market::TradingCalendar> calendar)
    : simulator_(&market_, &history_),
      sink_(std::make_unique<RecordSink>(context_, changed_)),
      slots_(std::make_unique<MarketSlots>(market_)),
      calendar_(std::move(calendar)) {}

SimTradeService::~SimTradeService() = default;

int64_t SimTradeService::TradingDayOf(int64_t epoch_nano, const market::TradingCalendar& calendar) {
  const int32_t day = LocalDayOf(epoch_nano);
  const bool evening = epoch_nano - LocalMidnight(day) >= 18 * kNanoPerHour;
  return LocalMidnight(evening ? calendar.NextTradingDay(day) : calendar.OnOrAfter(day));
}

void SimTradeService::Start(EngineContext& context) {
  context_ = &context;
  auto bind = [this](void (SimTradeService::*handler)(const std::shared_ptr<UserCommand>&)) {
    return [this, handler](const std::shared_ptr<UserCommand>& c) { (this->*handler)(c); };
  };
  context.RegisterHandler(future::kReqLoginId, bind(&SimTradeService::OnLogin));
  context.RegisterHandler(future::kInsertOrderId, bind(&SimTradeService::OnInsertOrder));
  context.RegisterHandler(future::kCancelOrderId, bind(&SimTradeService::OnCancelOrder));
  context.RegisterHandler(future::kTransferMoneyId, bind(&SimTradeService::OnTransferMoney));
  context.RegisterHandler(future::kSetMarginRateId, bind(&SimTradeService::OnSetMarginRate));
  context.RegisterHandler(future::kSetCommissionRateId,
                          bind(&SimTradeService::OnSetCommissionRate));
  if (calendar_ == nullptr) {
    const std::string run_path = RunPathOf(context.Options());
    calendar_ = std::make_shared<const market::TradingCalendar>(
        run_path.empty() ? market::TradingCalendar()
                         : market::TradingCalendar(market::LoadProductTable(run_path)));
  }
  backtest_ = context.Options().backtest_service;
  if (backtest_) {
    // The backtest clock settles each exhausted day itself.
    clock_settlement_ = false;
    backtest_->SetDayEndHandler(
        [this](int32_t day, int64_t /*now*/) { SettleTradingDay(LocalMidnight(day)); });
  }
  trading_day_ = CurrentTradingDay();
}

int64_t SimTradeService::CurrentTradingDay() const {
  // A backtest replays one trading day after the other: its day is the one.
  if (backtest_ && backtest_->attached()) return LocalMidnight(backtest_->trading_day());
  return TradingDayOf(Now(), *calendar_);
}

int64_t SimTradeService::Now() const {
  return backtest_ ? backtest_->GetCurrentDateTime() : NowAsEpochNano();
}

void SimTradeService::Stop() {
  if (backtest_) backtest_->SetDayEndHandler(nullptr);
  backtest_.reset();
  context_ = nullptr;
}

bool SimTradeService::Poll(EngineContext& /*context*/) {
  if (!closing_calls_.empty() && MatchClosingCalls(Now())) {
    Flush();
    return true;
  }
  int64_t day = CurrentTradingDay();
  if (day == trading_day_) return false;
  int64_t ended = trading_day_;
  trading_day_ = day;
  // In a backtest the backtest clock settles each day itself.
  if (!clock_settlement_) return false;
  SettleTradingDay(ended);
  return true;
}

void SimTradeService::SettleTradingDay(int64_t trading_day) {
  if (!context_ || trading_day == settled_day_) return;
  settled_day_ = trading_day;
  // Settling marks every position, flat ones too, at its quote.
  slots_->CatchUpAll();
  // A closing call has matched when the day is over.
  MatchClosingCalls(Now());
  simulator_.Settle(trading_day, Now());
  Flush();
}

bool SimTradeService::RefreshMarket(const std::string& symbol, int64_t now) {
  auto& nodes = context_->Store().readers.front()->Nodes<md::Instrument>();
  auto it = nodes.find(symbol);
  MarketSlots::Slot& slot = slots_->Of(symbol);
  if (it == nodes.end() || !it->second->latest) {
    slots_->CatchUp(symbol, slot);
    return false;
  }
  // The store's record is newer than any refresh put off.
  slot.pending = nullptr;
  slots_->Refresh(symbol, slot, *it->second->latest, now);
  return true;
}

void SimTradeService::Watch(const std::string& symbol) {
  MarketSlots::Slot& slot = slots_->Of(symbol);
  slots_->CatchUp(symbol, slot);
  slot.idle = false;
  slots_->Watch(slot);
}

void SimTradeService::WatchUnderlying(const std::string& underlying, int64_t now) {
  MarketSlots::Slot& slot = slots_->Of(underlying);
  slot.underlies_option = true;
  slot.idle = false;
  if (RefreshMarket(underlying, now)) Watch(underlying);
}

void SimTradeService::MarkIdle() {
  for (const std::string& symbol : changed_) {
    MarketSlots::Slot* slot = slots_->Find(symbol);
    if (slot == nullptr || slot->idle || slot->underlies_option) continue;
    slot->idle = !simulator_.Follows(symbol);
  }
  changed_.clear();
}

void SimTradeService::AfterApply(EngineContext& context) {
  if (!slots_->AnyWatched()) return;
  auto& touched = context.Store().readers.front()->Touched<md::Instrument>();
  if (touched.empty()) return;
  int64_t now = Now();
  bool moved = false;
  std::vector<MarketSlots::Moved>& moving = slots_->moved();
  moving.clear();
  for (const auto& node : touched.InAddedOrder()) {
    MarketSlots::Slot* slot = node->latest ? slots_->Find(node) : nullptr;
    if (slot == nullptr || !slot->watched) continue;
    moved = true;
    if (slot->idle) {
      // Nothing follows the quote: it is copied only when read again.
      slot->pending = node->latest;
      slot->pending_now = now;
      slot->matched_upto = now;
    } else {
      moving.push_back({node.get(), slot, false, {}});
    }
  }
  // The quotes that accounts follow meet their orders in the order of their
  // symbols, whatever order they came in and wherever their nodes lie.
  if (!std::is_sorted(moving.begin(), moving.end(), BySymbol)) {
    std::sort(moving.begin(), moving.end(), BySymbol);
  }
  // Every quote of the step is in the market before any order meets one or
  // any position is revalued: an option's margin and exercise value take
  // its underlying's quote of the same step, whichever of the two comes
  // first. The quote a record replaces starts the path of the prices in
  // between that resting orders meet (quotes that step over a bar).
  for (MarketSlots::Moved& m : moving) {
    MarketSlots::Slot& slot = *m.slot;
    m.path = bar_source_ && slot.matched_upto && simulator_.HasAliveOrders(m.node->key);
    if (m.path) m.before = slot.quote ? *slot.quote : simulator::SimQuote{};
    slots_->Refresh(m.node->key, slot, *m.node->latest, now);
  }
  for (MarketSlots::Moved& m : moving) {
    MarketSlots::Slot& slot = *m.slot;
    const std::string& symbol = m.node->key;
    if (slot.matched_upto) {
      // A quote of a session's very first instant is where that session
      // opens: the orders that waited for it meet it before the path of the
      // prices that follow (which starts with the same instant), so the
      // path does not show them its price again.
      const simulator::SimQuote& quote = *slot.quote;
      if (quote.trading && quote.session != 0 && quote.datetime == quote.session) {
        simulator_.OnQuote(symbol, now);
        m.before.trading = true;
      }
      // A quote that still shows a row from before the session the clock is
      // in (a tick at the close of the session before, or the opening
      // auction's) walks no path: orders meet no price there, as in a tick
      // replay, and they meet the session's first price as such. A quote in a
      // closing call shows no trading, yet the path up to the call's start
      // is walked; the path ends there: nothing trades in the call.
      const int64_t upto = slot.closing_call ? std::min(now, slot.closing_call->begin - 1) : now;
      const bool walks = quote.trading || quote.session == 0 || slot.closing_call;
      if (m.path && walks && upto > *slot.matched_upto) {
        // Once the session has closed, the path is the end of the session
        // the orders last met.
        const int64_t session = quote.session != 0
                                    ? quote.session
                                    : slot.clock.SessionStart(*slot.matched_upto).value_or(0);
        MatchBarPath(symbol, *slot.matched_upto, upto, m.before, session, now);
      }
    }
    simulator_.OnQuote(symbol, now);
    slot.matched_upto = now;
    if (slot.closing_call) NoteClosingCall(symbol, slot.closing_call->end);
  }
  if (moved) Flush();
}

void SimTradeService::MatchBarPath(const std::string& symbol, int64_t from, int64_t upto,
                                   const simulator::SimQuote& before, int64_t session,
                                   int64_t now) {
  if (!bar_source_ || !simulator_.HasAliveOrders(symbol)) return;
  const simulator::SimInstrument* ins = market_.FindInstrument(symbol);
  simulator::BarPrices bar;
  if (ins == nullptr || !bar_source_(symbol, from, upto, &bar.open, &bar.high, &bar.low)) {
    return;
  }
  const simulator::SimQuote close = market_.QuoteOf(symbol);
  for (const simulator::SimQuote& point :
       simulator::PathQuotes(before, close, bar, ins->price_tick)) {
    market_.SetQuote(symbol, point);
    market_.QuoteOf(symbol).session = session;
    simulator_.OnQuote(symbol, now);
  }
  market_.SetQuote(symbol, close);
}

void SimTradeService::NoteClosingCall(const std::string& symbol, int64_t end) {
  if (!simulator_.HasAliveOrders(symbol)) return;
  const bool noted = std::any_of(closing_calls_.begin(), closing_calls_.end(),
                                 [&](const auto& call) { return call.first == symbol; });
  if (!noted) closing_calls_.emplace_back(symbol, end);
}

bool SimTradeService::MatchClosingCalls(int64_t now) {
  const size_t before = closing_calls_.size();
  // Matching touches no call: the list may be walked while it is thinned.
  std::erase_if(closing_calls_, [&](const std::pair<std::string, int64_t>& call) {
    if (call.second > now) return false;
    MatchClosingCall(call.first, call.second);
    return true;
  });
  return closing_calls_.size() != before;
}

void SimTradeService::MatchClosingCall(const std::string& symbol, int64_t end) {
  if (MarketSlots::Slot* slot = slots_->Find(symbol)) slots_->CatchUp(symbol, *slot);
  const simulator::SimQuote* shown = market_.FindQuote(symbol);
  if (shown == nullptr) return;
  const simulator::SimQuote kept = *shown;
  // One price on both sides, in a session of its own: every working order
  // meets it as one placed then (at that price, within the day's limits).
  simulator::SimQuote call = kept;
  call.bid_price1 = call.ask_price1 = kept.last_price;
  call.trading = true;
  call.session = end;
  market_.SetQuote(symbol, call);
  simulator_.OnQuote(symbol, end);
  market_.SetQuote(symbol, kept);
}

void SimTradeService::Flush() {
  if (!context_) return;
  int64_t now = Now();
  simulator_.ForEachBook([&](simulator::SimBook& book) {
    sink_->Begin(book.key(), now);
    book.Drain(*sink_);
  });
  MarkIdle();
}

void SimTradeService::Finish(const UserCommand& command, const char* error) {
  Flush();
  if (error) {
    context_->FinishCommand(command, kServiceError, error);
  } else {
    context_->FinishCommand(command);
  }
}

simulator::SimBook* SimTradeService::BookOf(const UserCommand& command,
                                            const std::string& account_key) {
  simulator::SimBook* book = simulator_.Find(account_key);
  if (!book) context_->FinishCommand(command, kServiceError, simulator::msg::kUnknownAccount);
  return book;
}

void SimTradeService::OnLogin(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<future::ReqLogin&>(*command);
  if (c.backend != future::kBackendLocalSim) {
    context_->FinishCommand(c, kServiceError, kUnsupportedBackend);
    return;
  }
  // Opening an account again revalues its positions, flat ones too.
  slots_->CatchUpAll();
  simulator::SimBook& book = simulator_.Open(c.user_key);
  if (const auto* restoring = dynamic_cast<const RestoringLogin*>(&c)) {
    Restore(book, restoring->saved, Now());
  }
  auto login = std::make_shared<future::LoginContent>();
  login->user_key = c.user_key;
  login->user_id = c.user_key;
  login->logged_in = true;
  login->data_ready = true;
  login->trading_day = CompactDate(LocalDayOf(trading_day_));
  context_->Apply(login->GetKey(), login);
  Finish(c, nullptr);
}

void SimTradeService::Restore(simulator::SimBook& book, const SavedAccount& saved, int64_t now) {
  std::vector<simulator::SimPosition> positions;
  for (const future::Position& record : saved.positions) {
    const std::string symbol = record.Symbol();
    if (RefreshMarket(symbol, now)) Watch(symbol);
    const simulator::SimInstrument* ins = market_.FindInstrument(symbol);
    if (ins && ins->IsOption()) WatchUnderlying(std::string(ins->option.underlying), now);
    positions.push_back(PositionFromRecord(record, saved.trades, ins ? ins->volume_multiple : 1.0));
    // A flat position restored is idle once the login's records are out.
    changed_.push_back(symbol);
  }
  book.Restore(AccountFromRecord(saved.account), positions);
  // Every trading day that ended since the records were written is settled
  // in turn, at its own settlement, as it was by a simulator that never
  // stopped: from the day of the last trade when the records still show its
  // business, else from the day after it (the day of the last trade was
  // settled; a day the server settled while it ran is settled again at its
  // own price, and the days after it bring the lots to the last one).
  int64_t last = UnsettledTradeTime(saved);
  const bool open_day = last != 0;
  for (const future::Trade& t : saved.trades) last = std::max(last, t.trade_date_time);
  if (last == 0) return;
  int32_t day = LocalDayOf(TradingDayOf(last, *calendar_));
  if (!open_day) day = calendar_->NextTradingDay(day);
  for (; LocalMidnight(day) < trading_day_; day = calendar_->NextTradingDay(day)) {
    book.Settle(LocalMidnight(day), now, true,
                [this, day](const std::string& symbol) { return SettlementOf(symbol, day); });
  }
}

double SimTradeService::SettlementOf(const std::string& symbol, int32_t day) const {
  const double priced = settlement_source_ ? settlement_source_(symbol, day) : simulator::kNaN;
  if (std::isfinite(priced) && priced > 0) return priced;
  // A market that keeps no past days: the quote shows the settlement of its
  // own trading day once that ended, and the one of the day before.
  const simulator::SimQuote* q = market_.FindQuote(symbol);
  if (q == nullptr || q->datetime == 0) return simulator::kNaN;
  const int32_t quoted = LocalDayOf(TradingDayOf(q->datetime, *calendar_));
  return market::QuotedSettlement(*calendar_, quoted, day, q->settlement, q->pre_settlement);
}

void SimTradeService::OnInsertOrder(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<future::InsertOrder&>(*command);
  simulator::SimBook* book = BookOf(c, c.user_key);
  if (!book) return;
  int64_t now = Now();
  std::string symbol = c.exchange_id + "." + c.instrument_id;
  RefreshMarket(symbol, now);
  Watch(symbol);
  MarketSlots::Slot& slot = slots_->Of(symbol);
  // A new order meets the prices from now on.
  if (!slot.matched_upto) slot.matched_upto = now;
  // An option's margin and exercise follow its underlying's quote.
  if (const simulator::SimInstrument* ins = market_.FindInstrument(symbol);
      ins && ins->IsOption()) {
    WatchUnderlying(std::string(ins->option.underlying), now);
  }

  simulator::OrderRequest r;
  r.order_id = c.order_id;
  r.exchange_id = c.exchange_id;
  r.instrument_id = c.instrument_id;
  r.direction = c.direction;
  r.offset = c.offset;
  r.price_type = c.price_type;
  r.limit_price = c.limit_price;
  r.volume = c.volume;
  r.volume_condition = c.volume_condition;
  r.time_condition = c.time_condition;
  r.unit_id = c.unit_id;
  auto result = book->InsertOrder(r, now);
  if (result.order) c.order_id = result.order->order_id;
  if (slot.closing_call) NoteClosingCall(symbol, slot.closing_call->end);
  Finish(c, result.error);
}

void SimTradeService::OnCancelOrder(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<future::CancelOrder&>(*command);
  simulator::SimBook* book = BookOf(c, c.user_key);
  if (!book) return;
  Finish(c, book->CancelOrder(c.order_id, Now()));
}

void SimTradeService::OnTransferMoney(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<future::TransferMoney&>(*command);
  simulator::SimBook* book = BookOf(c, c.user_key);
  if (!book) return;
  Finish(c, book->TransferMoney(c.amount, c.money_in));
}

void SimTradeService::OnSetMarginRate(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<future::SetMarginRate&>(*command);
  simulator::SimBook* book = BookOf(c, c.user_key);
  if (!book) return;
  if (std::isnan(c.margin)) {
    Finish(c, simulator::msg::kBadMargin);
    return;
  }
  RefreshMarket(c.symbol, Now());
  simulator::SimRate rate;
  rate.margin = c.margin;
  Finish(c, book->SetRate(c.symbol, rate));
}

void SimTradeService::OnSetCommissionRate(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<future::SetCommissionRate&>(*command);
  simulator::SimBook* book = BookOf(c, c.user_key);
  if (!book) return;
  RefreshMarket(c.symbol, Now());
  simulator::SimRate rate;
  const auto& v = c.commissions;
  if (v.size() > 0) rate.open_commission = v[0];
  if (v.size() > 1) rate.close_commission = v[1];
  if (v.size() > 2) rate.close_today_commission = v[2];
  Finish(c, book->SetRate(c.symbol, rate));
}

}  // namespace vexa::trading
