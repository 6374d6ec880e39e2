// The prices a contract went through over a stretch of time, as one bar:
// the first, the highest, the lowest and the last. A bar-driven replay walks
// them to match the orders that rested over that stretch.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "vexa/market/market_model.h"

namespace vexa::market {

// A tick whose book crossed its last price, its ask below it (or its bid
// above it), could be bought (sold) where no price traded: its ask (bid),
// when that side holds volume, else NaN.
inline double CrossedAsk(const Tick& t) {
  return t.ask_volume[0] > 0 && t.ask_price[0] < t.last_price ? t.ask_price[0] : NAN;
}
inline double CrossedBid(const Tick& t) {
  return t.bid_volume[0] > 0 && t.bid_price[0] > t.last_price ? t.bid_price[0] : NAN;
}

// From ticks, oldest first (datetime: the first tick's); false when there
// are none. With a `price_tick`, a crossed book reaches beyond the prices
// that traded: the span goes down to a price tick below the lowest crossed
// ask and up to one above the highest crossed bid, where the book of a walk
// through it (BookAt) shows that ask and that bid, so that the orders it
// could have filled fill on the walk.
inline bool SpanOfTicks(std::span<const Tick> ticks, Bar* out, double price_tick = 0) {
  if (ticks.empty()) return false;
  Bar bar;
  bar.datetime = ticks.front().datetime;
  bar.open = bar.high = bar.low = ticks.front().last_price;
  for (const Tick& t : ticks) {
    bar.high = std::max(bar.high, t.last_price);
    bar.low = std::min(bar.low, t.last_price);
    if (price_tick <= 0) continue;
    // std::min and std::max keep the first argument against a NaN.
    bar.low = std::min(bar.low, CrossedAsk(t) - price_tick);
    bar.high = std::max(bar.high, CrossedBid(t) + price_tick);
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
