// The prices a contract went through over a stretch of time, as one bar:
// the first, the highest, the lowest and the last. A bar-driven replay walks
// them to match the orders that rested over that stretch.
#pragma once

#include <algorithm>
#include <span>

#include "vexa/market/market_model.h"

namespace vexa::market {

// From ticks, oldest first (datetime: the first tick's); false when there
// are none.
inline bool SpanOfTicks(std::span<const Tick> ticks, Bar* out) {
  if (ticks.empty()) return false;
  Bar bar;
  bar.datetime = ticks.front().datetime;
  bar.open = bar.high = bar.low = ticks.front().last_price;
  for (const Tick& t : ticks) {
    bar.high = std::max(bar.high, t.last_price);
    bar.low = std::min(bar.low, t.last_price);
  }
  bar.close = ticks.back().last_price;
  *out = bar;
  return true;
}

// From whole bars, oldest first (datetime: the first bar's); false when
// there are none.
inline bool SpanOfBars(std::span<const Bar> bars, Bar* out) {
  if (bars.empty()) return false;
  Bar bar = bars.front();
  for (const Bar& b : bars.subspan(1)) {
    bar.high = std::max(bar.high, b.high);
    bar.low = std::min(bar.low, b.low);
    bar.volume += b.volume;
  }
  bar.close = bars.back().close;
  bar.close_oi = bars.back().close_oi;
  *out = bar;
  return true;
}

}  // namespace vexa::market
