// The trading periods of one product on one trading day as absolute times,
// and the minute and 500 ms tick grid laid over them.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/market/product_table.h"
#include "vexa/market/trading_calendar.h"

namespace vexa::market {

inline constexpr int kTicksPerMinute = 120;
inline constexpr int64_t kTickNano = 500'000'000;

class DaySchedule {
 public:
  struct Interval {
    int64_t begin = 0;  // epoch ns, inclusive
    int64_t end = 0;    // epoch ns, exclusive
    int32_t first_minute = 0;
  };

  DaySchedule() = default;
  // Night periods (on the evening of the previous trading day, when the
  // calendar gives this day a night session) come first, then day periods.
  DaySchedule(const SessionSpec& session, const TradingCalendar& calendar, int32_t trading_day);

  int32_t trading_day() const { return trading_day_; }
  bool empty() const { return intervals_.empty(); }
  const std::vector<Interval>& intervals() const { return intervals_; }
  int32_t minutes() const { return minutes_; }
  int64_t ticks() const { return static_cast<int64_t>(minutes_) * kTicksPerMinute; }
  int64_t begin() const { return intervals_.empty() ? 0 : intervals_.front().begin; }
  int64_t end() const { return intervals_.empty() ? 0 : intervals_.back().end; }

  int64_t MinuteStart(int32_t minute) const;
  int64_t TickTime(int64_t tick) const {
    return MinuteStart(static_cast<int32_t>(tick / kTicksPerMinute)) +
           (tick % kTicksPerMinute) * kTickNano;
  }
  // The index of the last tick at or before `t`; -1 before the first tick,
  // ticks() - 1 after the last one.
  int64_t LastTickAt(int64_t t) const;
  // The index of the first tick at or after `t`; ticks() when none.
  int64_t FirstTickFrom(int64_t t) const;

 private:
  int32_t trading_day_ = 0;
  int32_t minutes_ = 0;
  std::vector<Interval> intervals_;
};

// The first instant of a trading day's sessions (its night session when it
// has one); 0 for a session without periods.
int64_t TradingDayStart(const SessionSpec& session, const TradingCalendar& calendar,
                        int32_t trading_day);

// The trading day whose sessions are running at `t`, or the last one whose
// sessions have started before `t` (quotes stand still between sessions).
int32_t TradingDayAt(const SessionSpec& session, const TradingCalendar& calendar, int64_t t);

}  // namespace vexa::market
