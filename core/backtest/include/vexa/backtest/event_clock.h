// Where the backtest clock goes next: the next tick of any replayed
// instrument when ticks are watched, else the first tick of the next bar on
// the watched bar grid, where a K-line series gets its new row, or the last
// tick before a session pauses or the day's trading ends, where the bar
// before it finishes; on request also the first instant of every pause and
// the opening of the call auction before the day's first session, where
// trading statuses change. Sessions decide when ticks exist.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "vexa/market/call_auction.h"
#include "vexa/market/day_schedule.h"
#include "vexa/market/product_table.h"
#include "vexa/market/trading_calendar.h"

namespace vexa::backtest {

inline constexpr int64_t kNoEvent = std::numeric_limits<int64_t>::max();

// What the strategy watches: the finest resolution over its subscriptions.
struct Resolution {
  bool ticks = false;  // a tick series: every 500 ms tick
  // Else the grid of bar starts the replay steps by (0: none): one that
  // holds the start of every bar of the subscribed K-line durations.
  int64_t bar_grid = 0;
  // Also the first instant of every pause between two ticks (the end of a
  // session) and the opening of the call auction's order entry, so that
  // what follows the clock's phase sees the pause and the auction.
  bool pauses = false;
};

class EventClock {
 public:
  explicit EventClock(const market::TradingCalendar& calendar) : calendar_(calendar) {}

  // The first event after `now` on `trading_day` for instruments trading on
  // `sessions`, or kNoEvent when the day holds none (nothing watched, or the
  // day's sessions are over). `auctions` gives each session's call auctions
  // (by position; the futures exchanges' for a session it leaves out).
  int64_t Next(const std::vector<const market::SessionSpec*>& sessions, int32_t trading_day,
               int64_t now, const Resolution& resolution,
               const std::vector<market::CallAuction>& auctions = {});

  // While nothing is watched: the next whole minute after `now`, not before
  // `day_open`, the first moment of the trading day that anything trades.
  // Any later subscription then starts where the clock stands.
  static int64_t NextIdleMinute(int64_t now, int64_t day_open);

 private:
  const market::DaySchedule& Schedule(const market::SessionSpec* session, int32_t trading_day);

  const market::TradingCalendar& calendar_;
  // Per session; a strategy watches few sessions, so a short vector searched
  // in place is cheaper than a map.
  std::vector<std::pair<const market::SessionSpec*, market::DaySchedule>> schedules_;
};

}  // namespace vexa::backtest
