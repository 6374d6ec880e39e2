/*
 * Lays a trading day's session periods out on a timeline. The constructor turns each night period,
 * anchored at the previous trading day's midnight, and each day period into nanosecond intervals.
 * Each interval is tagged with a running minute count, so the day's minutes and ticks form one
 * contiguous index. The three methods search these intervals to convert between times and minute
 * or tick indices. The free functions map a wall time back to the trading day whose first session
 * has begun.
 */
#include "vexa/market/day_schedule.h"

#include <algorithm>

#include "vexa/base/civil_date.h"

namespace vexa::market {

DaySchedule::DaySchedule(const SessionSpec& session, const TradingCalendar& calendar,
                         int32_t trading_day)
    : trading_day_(trading_day) {
  auto add = [this](int64_t midnight, const Period& p) {
    Interval in;
    in.begin = midnight + p.begin * kNanoPerSecond;
    in.end = midnight + p.end * kNanoPerSecond;
    in.first_minute = minutes_;
    // Counts whole minutes: a period from 32400 s to 36900 s adds 75.
    minutes_ += (p.end - p.begin) / 60;
    intervals_.push_back(in);
  };
  // Night periods are added before day ones, which keeps the intervals in time order for the
  // upper_bound searches.
  if (!session.night.empty() && calendar.HasNightSession(trading_day)) {
    const int64_t evening = LocalMidnight(calendar.PrevTradingDay(trading_day));
    for (const auto& p : session.night) add(evening, p);
  }
  const int64_t midnight = LocalMidnight(trading_day);
  for (const auto& p : session.day) add(midnight, p);
}

int64_t DaySchedule::MinuteStart(int32_t minute) const {
  auto it = std::upper_bound(intervals_.begin(), intervals_.end(), minute,
                             [](int32_t m, const Interval& in) { return m < in.first_minute; });
  // Expects minute in [0, minutes()); minute 0 lands on the first interval, whose first_minute is
  // 0.
  const Interval& in = *(it - 1);
  return in.begin + static_cast<int64_t>(minute - in.first_minute) * kNanoPerMinute;
}

int64_t DaySchedule::LastTickAt(int64_t t) const {
  // The last interval that has begun by `t` holds the tick.
  auto it = std::upper_bound(intervals_.begin(), intervals_.end(), t,
                             [](int64_t at, const Interval& in) { return at < in.begin; });
  if (it == intervals_.begin()) return -1;
  const Interval& in = *(it - 1);
  const int64_t count = (in.end - in.begin) / kTickNano;
  // A t inside a pause after this interval's end maps to the interval's last tick.
  const int64_t offset = std::min<int64_t>((t - in.begin) / kTickNano, count - 1);
  return static_cast<int64_t>(in.first_minute) * kTicksPerMinute + offset;
}

int64_t DaySchedule::FirstTickFrom(int64_t t) const {
  for (const auto& in : intervals_) {
    if (t >= in.end) continue;
    const int64_t base = static_cast<int64_t>(in.first_minute) * kTicksPerMinute;
    if (t <= in.begin) return base;
    // Rounds up to the next whole tick; a t in a gap returns the next interval's first tick.
    return base + (t - in.begin + kTickNano - 1) / kTickNano;
  }
  // Past every interval: one beyond the last tick index.
  return ticks();
}

int64_t TradingDayStart(const SessionSpec& session, const TradingCalendar& calendar,
                        int32_t trading_day) {
  if (!session.night.empty() && calendar.HasNightSession(trading_day)) {
    return LocalMidnight(calendar.PrevTradingDay(trading_day)) +
           session.night.front().begin * kNanoPerSecond;
  }
  if (session.day.empty()) return 0;
  return LocalMidnight(trading_day) + session.day.front().begin * kNanoPerSecond;
}

int32_t TradingDayAt(const SessionSpec& session, const TradingCalendar& calendar, int64_t t) {
  // The trading day on or after today, its successor (whose night session
  // may already run this evening) and its predecessor are the candidates.
  const int32_t today = calendar.OnOrAfter(LocalDayOf(t));
  const int32_t next = calendar.NextTradingDay(today);
  // The successor is checked first, since its night session may already have begun at t.
  if (TradingDayStart(session, calendar, next) <= t) return next;
  if (TradingDayStart(session, calendar, today) <= t) return today;
  return calendar.PrevTradingDay(today);
}

}  // namespace vexa::market
