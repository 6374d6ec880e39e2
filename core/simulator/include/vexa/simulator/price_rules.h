// The rules a limit price meets on the simulated exchanges: a whole number of
// price ticks, inside the day's price limits. The futures simulator and the
// trade server's securities book both refuse an order that breaks one.
#pragma once

#include <cmath>

namespace vexa::simulator {

// Prices closer than this are one price.
inline constexpr double kPriceEpsilon = 1e-9;

// True for a price on the tick grid; every price is when the tick is unknown
// (not a positive number).
inline bool IsTickMultiple(double price, double tick) {
  if (!(tick > 0)) return true;
  const double steps = price / tick;
  return std::fabs(steps - std::round(steps)) < 1e-6;
}

// True for a price above the upper limit or below the lower one; a NaN limit
// is not set.
inline bool OutsidePriceLimits(double price, double lower_limit, double upper_limit) {
  return (!std::isnan(upper_limit) && price > upper_limit + kPriceEpsilon) ||
         (!std::isnan(lower_limit) && price < lower_limit - kPriceEpsilon);
}

}  // namespace vexa::simulator
