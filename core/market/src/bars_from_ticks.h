// K-lines built from ticks, as the simulated exchange builds its forming
// bars: a bar opens at its first tick, takes the high and low of the last
// prices, closes at its last tick, and trades what the ticks' day volume
// rose by since the tick before each of them.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/market/market_model.h"

namespace vexa::market::recorded {

// Appends to `bars` the K-lines of `duration` (intraday: laid from local
// midnight) that the ticks [begin, end) make, oldest first. `before` is the
// tick before `begin`, whose day volume the first tick's trade starts from;
// a day volume that falls (a new trading day starts from nothing) trades
// nothing.
void AppendBarsFromTicks(const Tick& before, const Tick* begin, const Tick* end, int64_t duration,
                         std::vector<Bar>* bars);

}  // namespace vexa::market::recorded
