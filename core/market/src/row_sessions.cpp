#include "row_sessions.h"

#include "vexa/base/civil_date.h"
#include "vexa/market/recorded_messages.h"

namespace vexa::market::recorded {

const DaySchedule& RowSessions::ScheduleAt(int64_t t) {
  // Rows come in time order: nearly all lie in the day found last.
  if (!schedule_.empty() && t >= schedule_.begin() && t <= schedule_.end()) return schedule_;
  const int32_t day = TradingDayAt(session_, calendar_, t);
  if (schedule_.empty() || day != schedule_.trading_day())
    schedule_ = DaySchedule(session_, calendar_, day);
  return schedule_;
}

int32_t RowSessions::DayOverlapping(int64_t from, int64_t to) {
  // A row shorter than a day overlaps the sessions of the day running at
  // its start, or of the next one when it opens inside the row.
  for (const int64_t at : {from, to - 1}) {
    const DaySchedule& schedule = ScheduleAt(at);
    for (const DaySchedule::Interval& interval : schedule.intervals()) {
      if (interval.begin < to && from < interval.end) return schedule.trading_day();
    }
  }
  return 0;
}

int32_t RowSessions::TickBesideSessions(int64_t t) {
  // A tick at a session's close instant is the session's last.
  const DaySchedule& running = ScheduleAt(t);
  for (const DaySchedule::Interval& interval : running.intervals()) {
    if (t == interval.end) return running.trading_day();
  }
  // The call auction's price comes in the minute before the day's sessions
  // open.
  const DaySchedule& next = ScheduleAt(t + kNanoPerMinute);
  if (!next.empty() && t >= next.begin() - kNanoPerMinute && t < next.begin())
    return next.trading_day();
  return 0;
}

const char* RowSessions::Fault(int64_t t, int64_t duration) {
  int32_t day = 0;
  if (duration > 0 && duration % kNanoPerDay == 0) {
    day = LocalDayOf(t);
    if (!calendar_.IsTradingDay(day)) return msg::kNotTradingDay;
  } else {
    day = DayOverlapping(t, t + (duration > 0 ? duration : 1));
    if (day == 0 && duration == 0) day = TickBesideSessions(t);
    if (day == 0) return msg::kOutsideSessions;
  }
  if (list_day_ != 0 && day < list_day_) return msg::kBeforeListing;
  return nullptr;
}

}  // namespace vexa::market::recorded
