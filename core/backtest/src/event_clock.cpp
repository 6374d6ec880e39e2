#include "vexa/backtest/event_clock.h"

#include <algorithm>

#include "vexa/civil_date.h"

namespace vexa::md::backtest {

const sim::DaySchedule& EventClock::Schedule(const sim::SessionSpec* session, int32_t trading_day) {
  auto it = std::find_if(schedules_.begin(), schedules_.end(),
                         [session](const auto& entry) { return entry.first == session; });
  if (it == schedules_.end()) it = schedules_.insert(schedules_.end(), {session, {}});
  sim::DaySchedule& schedule = it->second;
  if (schedule.trading_day() != trading_day) {
    schedule = sim::DaySchedule(*session, calendar_, trading_day);
  }
  return schedule;
}

int64_t EventClock::Next(const std::vector<const sim::SessionSpec*>& sessions, int32_t trading_day,
                         int64_t now, Resolution resolution) {
  const int64_t bar = resolution.kline_duration;
  if (!resolution.ticks && (bar <= 0 || bar % sim::kNanoPerDay == 0)) return kNoEvent;
  int64_t next = kNoEvent;
  for (const sim::SessionSpec* session : sessions) {
    const sim::DaySchedule& schedule = Schedule(session, trading_day);
    const int64_t tick = schedule.FirstTickFrom(now + 1);
    if (tick >= schedule.ticks()) continue;
    int64_t at = schedule.TickTime(tick);
    if (!resolution.ticks) {
      // The last tick of the bar that this tick opens or continues: one
      // step shows one whole bar.
      const int64_t midnight = sim::LocalMidnight(sim::LocalDayOf(at));
      const int64_t bar_end = midnight + ((at - midnight) / bar + 1) * bar;
      at = std::max(at, schedule.TickTime(schedule.LastTickAt(bar_end - 1)));
    }
    next = std::min(next, at);
  }
  return next;
}

}  // namespace vexa::md::backtest
