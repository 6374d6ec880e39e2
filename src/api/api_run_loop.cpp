// The run loop (wait_update) and the blocking waits through which the API
// object drives the engine from the Python thread.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/api_data.h"
#include "api/api_impl.h"
#include "api/engine_turn.h"
#include "common/common.h"
#include "vexa/backtest/backtest_service.h"
#include "vexa/base/time.h"
#include "vexa/engine/engine_wait.h"
#include "vexa/engine/lkapi.h"
#include "web_gui/web_gui.h"

namespace Lumak2 {
namespace {

// Seconds since the epoch with millisecond resolution, from the system clock.
double NowSeconds() {
  const auto nano = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return static_cast<double>(nano / 1'000'000) / 1000.0;
}

// How long the live run loop's steps change nothing before the
// target-position agents act between changes (a tick moves a quote every
// 500 ms; one that follows K-lines, once a bar).
constexpr auto kQuietAgentWait = std::chrono::seconds(1);

// The argument of an engine step that may wait for input.
constexpr long kWaitingStep = vexa::LkApi::kWaitingStep;

// The time left until `deadline` (seconds since the epoch), read on the
// system clock at full resolution: a waiting step lasts no longer, so a call
// returns at its deadline rather than up to one whole wait after it.
// Clamped to [0, 1 s] before it becomes an integer count: a far or infinite
// deadline must not overflow it, and no step waits that long anyway.
std::chrono::nanoseconds TimeLeftUntil(double deadline) {
  const std::chrono::duration<double> now = std::chrono::system_clock::now().time_since_epoch();
  const double left = std::clamp(deadline - now.count(), 0.0, 1.0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(left));
}

}  // namespace

void LkPythonApi::RunUntilReady(const std::function<bool()>& ready, int seconds) {
  vexa::RunUntilReady(engine, ready, seconds);
}

void LkPythonApi::LkSyncRequest(std::shared_ptr<vexa::UserCommand> command) {
  // Requests made on the way of a read (an unknown symbol's position) take
  // the turn here; the bound calls that always send already hold it.
  EngineTurn turn;
  vexa::RunUntilFinished(engine, command);
}

void LkPythonApi::Notify(const std::string& message, int64_t at) const {
  if (disable_print) return;
  // Records applied while the clock waits for rows show with the step that
  // moves it (RunOnce): so do their notices.
  if (backtest && options.backtest_service->held_for_rows()) {
    held_notices.emplace_back(message, at);
    return;
  }
  PrintHeldNotices();
  print_notice(EpochNanoToHumanTime(at != 0 ? at : vexa::NowAsEpochNano()), message);
}

void LkPythonApi::NotifyAtOnce(const std::string& message) const {
  if (disable_print) return;
  print_notice(EpochNanoToHumanTime(vexa::NowAsEpochNano()), message);
}

void LkPythonApi::PrintHeldNotices() const {
  if (held_notices.empty()) return;
  std::vector<std::pair<std::string, int64_t>> held;
  held.swap(held_notices);
  for (const auto& [message, at] : held)
    print_notice(EpochNanoToHumanTime(at != 0 ? at : vexa::NowAsEpochNano()), message);
}

std::function<void(const std::string&, int64_t)> LkPythonApi::TimedNotifier() {
  return [self = weak_from_this()](const std::string& message, int64_t at) {
    if (auto api = self.lock()) api->Notify(message, at);
  };
}

std::function<void(const std::string&)> LkPythonApi::Notifier() {
  // Weak, so the accounts and the engine's views keep no cycle with this
  // object and never call into it once it is gone.
  return [self = weak_from_this()](const std::string& message) {
    if (auto api = self.lock()) api->Notify(message);
  };
}

bool LkPythonApi::HoldBacktest(const std::shared_ptr<vexa::LkApi>& driven) {
  bool changed = false;
  while (paused.load(std::memory_order_relaxed)) {
    changed = driven->RunOnce(kWaitingStep) != 0 || changed;
    EngineTurn::CheckWait(driven);
    if (DrainTradingStatus()) changed = true;
    if (web_gui) RefreshWebGui(false);
  }
  return changed;
}

bool LkPythonApi::ChangeShown(vexa::LkApi& driven) {
  quiet_since = std::chrono::steady_clock::now();
  // What the strategy now reads as changed is every change since the
  // previous return, whatever stepped the engine in between (an order it
  // placed, a task's order); the steps from here on belong to the next.
  for (const auto& reader : driven.GetDataStore()->readers) reader->OpenChangeWindow();
  return true;
}

bool LkPythonApi::RunOnce(double deadline) {
  RequireReady();
  // Held by value: a close of this object resets the member, never the
  // engine this loop steps.
  const std::shared_ptr<vexa::LkApi> driven = engine;
  long step_arg = 0;
  bool pause_mark = paused.load(std::memory_order_relaxed);
  bool waited_for_rows = false;
  bool rows_held_change = false;
  for (;;) {
    // A deadline that is not a number counts as passed.
    if (deadline != 0.0 && !(deadline > NowSeconds()) && !paused.load(std::memory_order_relaxed)) {
      return false;
    }
    // A held strategy waits inside the step, with the interpreter lock given
    // up, so that the web console and the proxy's threads serve meanwhile;
    // a waiting step never moves a backtest's simulated clock.
    // A backtest's pause is invisible to the strategy: the call holds before
    // a step that would move the simulated clock, and a turn that the pause
    // interrupted goes on once resumed, its change kept. So a paused run
    // returns from the same calls at the same simulated times as one that
    // never paused, and ends with the same result.
    bool held_change = backtest && HoldBacktest(driven);
    const bool holding = paused.load(std::memory_order_relaxed);
    int changed = 0;
    // A backtest clock held for rows still on their way from the market-data
    // server waits for them with the interpreter lock given up, as a live
    // step waits, instead of polling for them; the step after each wait
    // looks whether they came.
    const bool rows_due = backtest && !waited_for_rows && options.backtest_service->held_for_rows();
    waited_for_rows = rows_due;
    if (holding || rows_due || step_arg != kWaitingStep || deadline == 0.0) {
      changed = driven->RunOnce(holding || rows_due ? kWaitingStep : step_arg);
    } else {
      changed = driven->RunOnceWaitingAtMost(TimeLeftUntil(deadline));
    }
    EngineTurn::CheckWait(driven);
    // The worker wakes a waiting step when a status arrives.
    if (DrainTradingStatus()) changed = 1;
    // Only the first step of a call never waits. A backtest keeps every
    // step non-blocking: its non-blocking steps move the simulated clock.
    // Watched trading statuses keep the waits: the worker wakes the engine.
    if (!backtest) step_arg = kWaitingStep;
    if (web_gui) RefreshWebGui(false);
    if (backtest) {
      held_change = HoldBacktest(driven) || held_change;
      if (held_change) changed = 1;
      // A change made while the clock waits for rows from the server (a
      // position's record, the session's status) shows with the step that
      // moves the clock, as embedded, where that step moves it at once: the
      // strategy sees the same steps both ways, none at a time it already saw.
      if (options.backtest_service->held_for_rows()) {
        rows_held_change = rows_held_change || changed != 0;
        changed = 0;
      } else if (rows_held_change) {
        changed = 1;
      }
    } else {
      if (paused.load(std::memory_order_relaxed)) {
        pause_mark = true;
        continue;
      }
      if (pause_mark && !(NowSeconds() < deadline)) return false;
    }
    if (changed != 0) {
      // The step that exhausts a backtest's trading day shows its close;
      // the day is settled before the strategy sees it, so that an order
      // placed now waits for the next session instead of being cancelled
      // with the day it came too late for.
      if (backtest) SettleExhaustedDay();
      PrintHeldNotices();
      RunStrategyTasks();
      return ChangeShown(*driven);
    }
    // A turn without a change: the backtest settles an exhausted trading
    // day, or ends. Live, the target-position agents act at each change; a
    // quote that follows K-lines moves once a bar, so once nothing changed
    // for kQuietAgentWait they act on a target set, or a fill of theirs
    // seen, without waiting for the next bar. An order they place steps the
    // engine: the call returns with its changes, as after a changing step.
    if (backtest) {
      RunBacktestClock();
    } else if (std::chrono::steady_clock::now() - quiet_since >= kQuietAgentWait &&
               RunTargetPosAgents()) {
      return ChangeShown(*driven);
    }
  }
}

}  // namespace Lumak2
