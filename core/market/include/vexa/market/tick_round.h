// Rounding a price to its contract's price tick, as the simulated exchange
// rounds every price it makes. Prices taken from elsewhere (a market-data
// server's quotes) go through it before orders trade on them.
#pragma once

namespace vexa::market {

// `price` to the nearest whole number of ticks (halves away from zero),
// written with `decs` decimals as the contract's prices are. A price that
// is not finite, or a tick that is not a positive number, is left as it is.
double RoundToTick(double price, double tick, int decs);

}  // namespace vexa::market
