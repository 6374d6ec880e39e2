// The settlement of an ended trading day as a quote shows it.
#pragma once

#include <cstdint>
#include <limits>

#include "vexa/market/trading_calendar.h"

namespace vexa::market {

// The settlement of trading day `day` read from a quote of trading day
// `quoted`: the quote's settlement when it is of that day (once the day
// ended), its previous settlement when it is of the next trading day, NaN
// from a quote of any other day. Each caller reckons its quote's trading day.
inline double QuotedSettlement(const TradingCalendar& calendar, int32_t quoted, int32_t day,
                               double settlement, double pre_settlement) {
  if (quoted == day) return settlement;
  if (calendar.NextTradingDay(day) == quoted) return pre_settlement;
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace vexa::market
