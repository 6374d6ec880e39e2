// Where the trading of a K-line ends. A bar [start, start + duration) that
// the close of a session cuts short (the last minute before a break or the
// day's close, a two-hour bar over 15:00, a daily bar) holds no price after
// the session's last tick, so it is complete at that tick, inside the
// session, rather than at the end of its span hours later.
#pragma once

#include <cstdint>

#include "vexa/market/product_table.h"
#include "vexa/market/trading_calendar.h"

namespace vexa::market {

// The instant the bar's trading is over: `start + duration` when trading
// goes on at the bar's end; else the last tick of the last session inside
// it (bars of whole days: of the last trading day they group, counted on
// the calendar from its first trading day as the bars are grouped). The
// bar's own end when no session lies inside it.
int64_t BarClose(const SessionSpec& session, const TradingCalendar& calendar, int64_t start,
                 int64_t duration);

// From when on the bar is complete: its last instant when trading goes on
// past it, else its close.
inline int64_t BarCompleteFrom(int64_t close, int64_t start, int64_t duration) {
  return close == start + duration ? close - 1 : close;
}

}  // namespace vexa::market
