// The local trade simulator as an engine service: serves the futures trading
// commands of backend 17, matches orders whenever the quotes of their
// instruments move in an engine step, settles every account when the trading
// day changes, and keeps the account history. A RestoringLogin opens its
// account in its saved state instead of the opening balance (and settles
// every trading day that has ended since, each at its own settlement).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vexa/engine/engine_service.h"
#include "vexa/history/account_his_service.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/simulator/market_source.h"
#include "vexa/simulator/simulator.h"
#include "vexa/trading/sim_restore.h"

namespace vexa::md {
class BackTestService;
}  // namespace vexa::md

namespace vexa::trading {

class MarketSlots;

class SimTradeService : public EngineService {
 public:
  // `calendar`: the exchange calendar of the package data when the caller
  // has read it already; without one, Start reads it.
  explicit SimTradeService(std::shared_ptr<const market::TradingCalendar> calendar = nullptr);
  ~SimTradeService() override;

  const char* Name() const override { return "simulator"; }
  void Start(EngineContext& context) override;
  bool Poll(EngineContext& context) override;
  void AfterApply(EngineContext& context) override;
  void Stop() override;

  history::AccountHisService* AccountHistory() override { return &history_; }

  // Settles every account for `trading_day` (epoch nanoseconds of the day,
  // UTC+8 midnight) now; a day already settled is not settled again. The
  // backtest clock calls it when it moves to the next trading day.
  void SettleTradingDay(int64_t trading_day);

  // The open, high and low of the prices a contract traded at after `after`
  // up to `upto`, when the quotes stepped over them by a bar (a bar-driven
  // backtest; live, quotes that follow recorded K-lines); false when the
  // quotes showed every price, or nothing traded.
  using BarSource = std::function<bool(const std::string& symbol, int64_t after, int64_t upto,
                                       double* open, double* high, double* low)>;
  // Resting orders then meet the path of each bar before its close.
  void SetBarSource(BarSource source) { bar_source_ = std::move(source); }

  // The settlement of a symbol on an ended trading day (days since the
  // epoch), as the market knows it; NaN when it does not. An account
  // restored on a later day settles each day in between at it.
  using SettlementSource = std::function<double(const std::string& symbol, int32_t trading_day)>;
  void SetSettlementSource(SettlementSource source) { settlement_source_ = std::move(source); }

  // The trading day of a time: the next trading day from 18:00 on, a day
  // without trading (weekend, holiday) moved to the next trading day of
  // `calendar`; epoch nanoseconds of its UTC+8 midnight.
  static int64_t TradingDayOf(int64_t epoch_nano, const market::TradingCalendar& calendar);

 private:
  class RecordSink;

  void OnLogin(const std::shared_ptr<UserCommand>& command);
  // A login from saved state: the positions' instruments and quotes are
  // taken from the store and watched, then the book is restored.
  void Restore(simulator::SimBook& book, const SavedAccount& saved, int64_t now);
  // The settlement of `symbol` on the ended trading day `day`: the market's,
  // else the quote's when it shows that day or the next; NaN when unknown.
  double SettlementOf(const std::string& symbol, int32_t day) const;
  void OnInsertOrder(const std::shared_ptr<UserCommand>& command);
  void OnCancelOrder(const std::shared_ptr<UserCommand>& command);
  void OnTransferMoney(const std::shared_ptr<UserCommand>& command);
  void OnSetMarginRate(const std::shared_ptr<UserCommand>& command);
  void OnSetCommissionRate(const std::shared_ptr<UserCommand>& command);

  // Finds the account of a command, or finishes the command with an error.
  simulator::SimBook* BookOf(const UserCommand& command, const std::string& account_key);
  // Copies the instrument's parameters and current quote from the store;
  // false when the store has no quote of the symbol.
  bool RefreshMarket(const std::string& symbol, int64_t now);
  // The accounts follow the symbol's quotes from now on.
  void Watch(const std::string& symbol);
  // The same for the underlying of an option traded, for good.
  void WatchUnderlying(const std::string& underlying, int64_t now);
  // Puts off the refreshes of the symbols in `changed_` that no account
  // follows any more.
  void MarkIdle();
  void Finish(const UserCommand& command, const char* error);
  // The engine clock: the backtest clock in a backtest, else the wall clock.
  int64_t Now() const;
  // The local midnight of the trading day the clock is in.
  int64_t CurrentTradingDay() const;
  // Turns every change of every account into records for this step.
  void Flush();
  // Matches the resting orders of `symbol` against the path of its prices
  // from `from` to `now`, before the closing quote replaces `before`; the
  // prices are those of the trading session that starts at `session`.
  void MatchBarPath(const std::string& symbol, int64_t from, int64_t upto,
                    const simulator::SimQuote& before, int64_t session, int64_t now);
  // Keeps the closing call of `symbol` that ends at `end` until it matches,
  // when an account has orders of the symbol working.
  void NoteClosingCall(const std::string& symbol, int64_t end);
  // Matches the closing calls that have ended by `now`, each at its end;
  // whether there was one.
  bool MatchClosingCalls(int64_t now);
  // The working orders of `symbol` meet the call's one price at `end`.
  void MatchClosingCall(const std::string& symbol, int64_t end);

  EngineContext* context_ = nullptr;
  std::shared_ptr<md::BackTestService> backtest_;
  simulator::MarketTable market_;
  history::AccountHisService history_;
  simulator::Simulator simulator_;
  // The symbols an account may follow no more: of the orders and trades
  // drained, and of the positions restored.
  std::vector<std::string> changed_;
  std::unique_ptr<RecordSink> sink_;
  // The symbols read from the store into `market_`.
  std::unique_ptr<MarketSlots> slots_;
  BarSource bar_source_;
  SettlementSource settlement_source_;
  // The exchange calendar of the catalogue in use (weekends and the fixed
  // public holidays when the engine names no data folder).
  std::shared_ptr<const market::TradingCalendar> calendar_;
  // Whether the service settles by itself when the clock's trading day
  // changes; off in a backtest, whose clock settles each day.
  bool clock_settlement_ = true;
  // The closing calls under way with orders in them: symbol, end.
  std::vector<std::pair<std::string, int64_t>> closing_calls_;
  int64_t trading_day_ = 0;  // of the clock, as last seen
  int64_t settled_day_ = 0;
};

}  // namespace vexa::trading
