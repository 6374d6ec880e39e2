// The backtest clock as an engine service. It runs first in every step: a
// non-blocking step (argument 0, the run loop's) moves the simulated clock to
// the next event of what the strategy watches, so the market data and the
// trade simulator that follow in the same step see the new time; blocking
// steps (waits for a request) leave it alone. When the trading day holds no
// more events the clock goes to the day's end and the service reports state
// 2; UpdateDateTime then settles the day through the handler that the trade
// simulator installs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vexa/backtest/backtest_service.h"
#include "vexa/backtest/event_clock.h"
#include "vexa/engine/engine_service.h"

namespace vexa::backtest {

// What the strategy watches now: the sessions of the watched instruments and
// the finest resolution.
struct Watch {
  std::vector<const market::SessionSpec*> sessions;
  Resolution resolution;
  std::vector<market::CallAuction> auctions{};  // of each session's exchange
};

class BacktestDriver : public EngineService {
 public:
  struct Hooks {
    // The exchange calendar; null while it is not known yet.
    std::function<const market::TradingCalendar*()> calendar;
    // Fills in what is watched now (the driver keeps one Watch whose room
    // every step reuses).
    std::function<void(Watch&)> watch;
    // Whether the rows the market data shows are at hand up to an instant
    // (rows fetched a page at a time from a market-data server, which asks
    // for them when not); the clock waits until they are. Unset: always.
    // Throws std::runtime_error when they can no longer come (the server
    // gone for good): the step, and the backtest, end with it.
    std::function<bool(int64_t)> ready_for;
  };

  BacktestDriver(std::shared_ptr<md::BackTestService> service, Hooks hooks);
  ~BacktestDriver() override;

  const char* Name() const override { return "backtest"; }
  void Start(EngineContext& context) override;
  bool Poll(EngineContext& context) override;
  void Stop() override;

 private:
  // Lays the period over the calendar once one is known; true once done.
  bool Attach();

  std::shared_ptr<md::BackTestService> service_;
  Hooks hooks_;
  std::unique_ptr<EventClock> clock_;
  Watch watch_;
  bool started_ = false;
};

}  // namespace vexa::backtest
