#include "vexa/market/bar_close.h"

#include <algorithm>
#include <limits>

#include "vexa/base/civil_date.h"
#include "vexa/market/day_schedule.h"

namespace vexa::market {
namespace {

// Trading days whose sessions an intraday bar may overlap: the one running
// (or last run) at its start and those after it (the night session of the
// next one opens the same evening).
constexpr int kDaysOverlapped = 3;

int64_t WholeDaysClose(const SessionSpec& session, const TradingCalendar& calendar, int64_t start,
                       int64_t duration) {
  const int32_t days = static_cast<int32_t>(duration / kNanoPerDay);
  const int32_t first = calendar.IndexOf(calendar.OnOrAfter(LocalDayOf(start)));
  if (first < 0) return start + duration;
  const int32_t last = std::min(first / days * days + days - 1, calendar.TradingDayCount() - 1);
  const DaySchedule schedule(session, calendar, calendar.DayAt(last));
  if (schedule.empty()) return start + duration;
  return schedule.end() - kTickNano;
}

}  // namespace

int64_t BarClose(const SessionSpec& session, const TradingCalendar& calendar, int64_t start,
                 int64_t duration) {
  if (duration % kNanoPerDay == 0) return WholeDaysClose(session, calendar, start, duration);
  const int64_t end = start + duration;
  int64_t last_end = std::numeric_limits<int64_t>::min();
  int32_t day = TradingDayAt(session, calendar, start);
  for (int looked = 0; looked < kDaysOverlapped; ++looked, day = calendar.NextTradingDay(day)) {
    const DaySchedule schedule(session, calendar, day);
    if (!schedule.empty() && schedule.begin() >= end) break;  // later days open later still
    for (const DaySchedule::Interval& in : schedule.intervals()) {
      if (in.begin < end && end < in.end) return end;  // trading goes on
      if (in.end > start && in.end <= end) last_end = std::max(last_end, in.end);
    }
  }
  if (last_end == std::numeric_limits<int64_t>::min()) return end;
  return std::max(start, last_end - kTickNano);
}

}  // namespace vexa::market
