// K-lines built from ticks, as the simulated exchange builds its forming
// bars: a bar opens at its first tick, takes the high and low of the last
// prices, closes at its last tick, and trades what the ticks' day volume
// rose by since the tick before each of them. A whole minute inside one bar
// adds its one-minute bar when that is at hand, as the simulated exchange
// adds it: the bar's extremes may lie between its ticks.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/market/market_model.h"

namespace vexa::market::recorded {

// Appends to `bars` the K-lines of `duration` (intraday: laid from local
// midnight) that the ticks [begin, end) make, oldest first. `before` is the
// tick before `begin`, whose day volume the first tick's trade starts from;
// a day volume that falls (a new trading day starts from nothing) trades
// nothing. `minutes` (may be null): one-minute bars, oldest first, of which
// those of the minutes whose last tick lies at or before `upto` stand for
// their ticks.
void AppendBarsFromTicks(const Tick& before, const Tick* begin, const Tick* end, int64_t duration,
                         std::vector<Bar>* bars, const std::vector<Bar>* minutes = nullptr,
                         int64_t upto = 0);

}  // namespace vexa::market::recorded
