// Whether recorded rows lie where their contract trades: inside the sessions
// of its trading days (by the catalogue's calendar), from its listing on.
#pragma once

#include <cstdint>

#include "vexa/market/day_schedule.h"
#include "vexa/market/product_table.h"
#include "vexa/market/trading_calendar.h"

namespace vexa::market::recorded {

class RowSessions {
 public:
  // `list_day`: the contract's first trading day (0: none).
  RowSessions(const SessionSpec& session, const TradingCalendar& calendar, int32_t list_day)
      : session_(session), calendar_(calendar), list_day_(list_day) {}

  // Why a row starting at `t` of a series of `duration` (0: ticks) cannot
  // be; null when it can. A tick lies inside a session (its close
  // included) or in the call auction's minute before the day's first one,
  // an intraday bar overlaps one, a bar of whole days starts at
  // the midnight of a trading day; and none lies before the listing.
  const char* Fault(int64_t t, int64_t duration);
  bool TradingDay(int32_t day) const { return calendar_.IsTradingDay(day); }

 private:
  // The schedule of the trading day whose sessions run at `t`, or ran last
  // before it.
  const DaySchedule& ScheduleAt(int64_t t);
  // The trading day of an intraday row overlapping [from, to); 0 when it
  // overlaps no session.
  int32_t DayOverlapping(int64_t from, int64_t to);
  // The trading day of a tick outside its sessions that still belongs to
  // them: at a session's close instant, or in the minute before the day's
  // first session (its call auction); 0 for none.
  int32_t TickBesideSessions(int64_t t);

  const SessionSpec& session_;
  const TradingCalendar& calendar_;
  int32_t list_day_ = 0;
  DaySchedule schedule_;
};

}  // namespace vexa::market::recorded
