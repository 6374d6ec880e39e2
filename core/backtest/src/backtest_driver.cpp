#include "vexa/backtest/backtest_driver.h"

#include <algorithm>
#include <utility>

#include "vexa/base/time.h"

namespace vexa::backtest {

BacktestDriver::BacktestDriver(std::shared_ptr<md::BackTestService> service, Hooks hooks)
    : service_(std::move(service)), hooks_(std::move(hooks)) {}

BacktestDriver::~BacktestDriver() {
  Stop();
}

void BacktestDriver::Start(EngineContext& context) {
  (void)context;
  // From now on every part of the engine runs on the simulated clock.
  SetSimulatedClock(service_->ClockSource());
  started_ = true;
  // With the calendar at hand the services started after this one already
  // see the clock at the start of the replay.
  Attach();
}

bool BacktestDriver::Attach() {
  if (service_->attached()) return true;
  const market::TradingCalendar* calendar = hooks_.calendar ? hooks_.calendar() : nullptr;
  if (calendar == nullptr) return false;
  service_->Attach(*calendar);
  clock_ = std::make_unique<EventClock>(*calendar);
  return true;
}

bool BacktestDriver::Poll(EngineContext& context) {
  if (!started_) return false;
  // Without a calendar at the start, the period is laid over it in the first
  // step that has one, before anything is subscribed, so that no quote is
  // ever shown at a later time.
  if (!Attach()) return false;
  if (context.StepArg() != 0 || service_->GetStatus() != md::BackTestService::kRunning)
    return false;
  if (hooks_.watch) hooks_.watch(watch_);
  watch_.resolution.pauses = service_->stops_at_pauses();
  const int64_t now = service_->GetCurrentDateTime();
  // With nothing watched the clock walks the day minute by minute, each
  // move a change of its own, so that a later subscription finds the day
  // where the strategy left it.
  const bool idle = watch_.sessions.empty();
  const int64_t next = idle ? EventClock::NextIdleMinute(now, service_->DayOpen())
                            : clock_->Next(watch_.sessions, service_->trading_day(), now,
                                           watch_.resolution, watch_.auctions);
  // Rows still on their way hold the clock where it stands: the step changes
  // nothing, the caller waits for input and the next step looks again.
  const bool ready = !hooks_.ready_for || hooks_.ready_for(std::min(next, service_->DayEnd()));
  service_->SetHeldForRows(!ready);
  if (!ready) return false;
  if (next >= service_->DayEnd()) {
    service_->FinishDay();
  } else {
    service_->AdvanceTo(next);
  }
  if (idle) context.MarkStepChanged();
  return false;
}

void BacktestDriver::Stop() {
  if (!started_) return;
  started_ = false;
  SetSimulatedClock(nullptr);
}

}  // namespace vexa::backtest
