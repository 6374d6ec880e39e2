/*
 * Turns one bar's open and extremes into the quotes its prices passed through, so resting orders
 * can meet each extreme before the bar's close.
 */
#include "bar_path.h"

#include <cmath>

namespace vexa::sim {

std::vector<SimQuote> PathQuotes(const SimQuote& before, const SimQuote& after,
                                 const BarPrices& bar, double price_tick) {
  // The extreme nearer the open comes first: open 10, low 9, high 13 gives the path 10, 9, 13.
  const bool low_first = std::fabs(bar.open - bar.low) <= std::fabs(bar.high - bar.open);
  const double points[] = {bar.open, low_first ? bar.low : bar.high,
                           low_first ? bar.high : bar.low};
  std::vector<SimQuote> path;
  double previous = before.last_price;
  for (const double price : points) {
    if (!std::isfinite(price) || price == previous) continue;
    SimQuote q = after;
    const bool fell = std::isfinite(previous) && price < previous;
    q.last_price = price;
    // A falling price is a bid hit, so the ask sits one tick above it; a rising price is the ask
    // lifted.
    q.bid_price1 = fell ? price : price - price_tick;
    q.ask_price1 = fell ? price + price_tick : price;
    q.trading = true;
    path.push_back(q);
    previous = price;
  }
  return path;
}

}  // namespace vexa::sim
