#include "vexa/simulator/bar_path.h"

#include <cmath>

#include "vexa/market/bar_walk.h"

namespace vexa::simulator {

std::vector<SimQuote> PathQuotes(const SimQuote& before, const SimQuote& after,
                                 const BarPrices& bar, double price_tick) {
  std::vector<SimQuote> path;
  double previous = before.last_price;
  // A quote outside the orders' session (the one before a break, or the
  // opening auction's) is none they met: an open at its price is the
  // session's first, met as such.
  bool met = before.trading;
  for (const double price : market::BarWalk(bar.open, bar.high, bar.low)) {
    if (!std::isfinite(price) || (price == previous && met)) continue;
    met = true;
    SimQuote q = after;
    const bool fell = std::isfinite(previous) && price < previous;
    q.last_price = price;
    const market::TickBook book = market::BookAt(price, fell, price_tick);
    q.bid_price1 = book.bid;
    q.ask_price1 = book.ask;
    q.trading = true;
    path.push_back(q);
    previous = price;
  }
  return path;
}

}  // namespace vexa::simulator
