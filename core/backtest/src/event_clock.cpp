#include "vexa/backtest/event_clock.h"

#include <algorithm>

#include "vexa/base/civil_date.h"
#include "vexa/market/call_auction.h"

namespace vexa::backtest {
namespace {

// The start of the bar of `grid` that holds `t`: bars are laid from local
// midnight, as the simulated exchange lays its K-lines.
int64_t BarStart(int64_t t, int64_t grid) {
  const int64_t offset = (t + kLocalOffsetNano) % grid;
  return t - (offset < 0 ? offset + grid : offset);
}

// The bar-driven event from `tick`, the first tick after the clock: the
// first tick of the next bar (its own when it opens one), or, when a pause or
// the day's end comes first, the last tick before it, which ends the bar the
// clock is in.
int64_t NextBarEvent(const market::DaySchedule& schedule, int64_t tick, int64_t grid) {
  const int64_t at = schedule.TickTime(tick);
  const int64_t start = BarStart(at, grid);
  const bool opens_bar = tick == 0 || schedule.TickTime(tick - 1) < start;
  const int64_t open = opens_bar ? tick : schedule.FirstTickFrom(start + grid);
  const int64_t last = open - 1;
  if (last >= tick && (open >= schedule.ticks() ||
                       schedule.TickTime(open) - schedule.TickTime(last) > market::kTickNano)) {
    return schedule.TickTime(last);
  }
  return open < schedule.ticks() ? schedule.TickTime(open) : kNoEvent;
}

// The first instant of the pause that ends before `tick`, the first tick
// after `now`, when it lies after `now`: the instant the tick before would
// hand on to the next one had the session gone on.
int64_t PauseStart(const market::DaySchedule& schedule, int64_t tick, int64_t now) {
  if (tick == 0) return kNoEvent;
  const int64_t start = schedule.TickTime(tick - 1) + market::kTickNano;
  return start > now && start < schedule.TickTime(tick) ? start : kNoEvent;
}

// The first instant after `now` at which the call auction of the trading
// day opens its order entry or its matching, when `tick`, the first tick
// after `now`, is the day's first.
int64_t AuctionStart(const market::DaySchedule& schedule, int64_t tick, int64_t now,
                     const market::CallAuction& auction) {
  if (tick != 0) return kNoEvent;
  for (const int before : {auction.entry_before, auction.match_before}) {
    const int64_t start = schedule.TickTime(0) - int64_t{before} * kNanoPerSecond;
    if (start > now) return start;
  }
  return kNoEvent;
}

}  // namespace

const market::DaySchedule& EventClock::Schedule(const market::SessionSpec* session,
                                                int32_t trading_day) {
  auto it = std::find_if(schedules_.begin(), schedules_.end(),
                         [session](const auto& entry) { return entry.first == session; });
  if (it == schedules_.end()) it = schedules_.insert(schedules_.end(), {session, {}});
  market::DaySchedule& schedule = it->second;
  if (schedule.trading_day() != trading_day) {
    schedule = market::DaySchedule(*session, calendar_, trading_day);
  }
  return schedule;
}

int64_t EventClock::Next(const std::vector<const market::SessionSpec*>& sessions,
                         int32_t trading_day, int64_t now, const Resolution& resolution,
                         const std::vector<market::CallAuction>& auctions) {
  const int64_t grid = resolution.bar_grid;
  if (!resolution.ticks && grid <= 0) return kNoEvent;
  int64_t next = kNoEvent;
  for (size_t i = 0; i < sessions.size(); ++i) {
    const market::DaySchedule& schedule = Schedule(sessions[i], trading_day);
    const int64_t tick = schedule.FirstTickFrom(now + 1);
    if (tick >= schedule.ticks()) continue;
    next = std::min(
        next, resolution.ticks ? schedule.TickTime(tick) : NextBarEvent(schedule, tick, grid));
    if (resolution.pauses) {
      const market::CallAuction auction = i < auctions.size() ? auctions[i] : market::CallAuction{};
      next = std::min(
          {next, PauseStart(schedule, tick, now), AuctionStart(schedule, tick, now, auction)});
    }
  }
  return next;
}

int64_t EventClock::NextIdleMinute(int64_t now, int64_t day_open) {
  return std::max(day_open, BarStart(now, kNanoPerMinute) + kNanoPerMinute);
}

}  // namespace vexa::backtest
