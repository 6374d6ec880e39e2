// Where the backtest clock goes next: the next tick of any replayed
// instrument when quotes or ticks are watched, else the close of the next bar
// of the smallest watched K-line duration. Sessions decide when ticks exist.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "vexa/md/day_schedule.h"
#include "vexa/md/product_table.h"
#include "vexa/md/trading_calendar.h"

namespace vexa::md::backtest {

inline constexpr int64_t kNoEvent = std::numeric_limits<int64_t>::max();

// What the strategy watches: the finest resolution over its subscriptions.
struct Resolution {
  bool ticks = false;          // quotes or tick series: every 500 ms tick
  int64_t kline_duration = 0;  // else the smallest K-line duration (0: none)
};

class EventClock {
 public:
  explicit EventClock(const sim::TradingCalendar& calendar) : calendar_(calendar) {}

  // The first event after `now` on `trading_day` for instruments trading on
  // `sessions`, or kNoEvent when the day holds none (nothing watched, bars of
  // whole days, or the day's sessions are over).
  int64_t Next(const std::vector<const sim::SessionSpec*>& sessions, int32_t trading_day,
               int64_t now, Resolution resolution);

 private:
  const sim::DaySchedule& Schedule(const sim::SessionSpec* session, int32_t trading_day);

  const sim::TradingCalendar& calendar_;
  // Per session; a strategy watches few sessions, so a short vector searched
  // in place is cheaper than a map.
  std::vector<std::pair<const sim::SessionSpec*, sim::DaySchedule>> schedules_;
};

}  // namespace vexa::md::backtest
