// The quotes a resting order meets inside one bar of a bar-driven backtest.
// The bar is walked open -> the extreme nearer to the open -> the other
// extreme -> close; each point shows a book one price tick wide, with the
// point's price on the side the price came from: a price reached falling
// is the bid (the ask one tick above), one reached rising is the ask. The
// close is the quote the market publishes at the end of the bar, so the
// path stops before it; points that repeat the price before them are left
// out (nothing new trades there), except an open at the price of a quote the
// orders did not meet (one shown before their session opened).
#pragma once

#include <vector>

#include "vexa/simulator/sim_types.h"

namespace vexa::simulator {

struct BarPrices {
  double open = kNaN;
  double high = kNaN;
  double low = kNaN;
};

// `before`: the quote the orders last met; `after`: the quote at the bar's
// close, whose limits and depth the path points keep.
std::vector<SimQuote> PathQuotes(const SimQuote& before, const SimQuote& after,
                                 const BarPrices& bar, double price_tick);

}  // namespace vexa::simulator
