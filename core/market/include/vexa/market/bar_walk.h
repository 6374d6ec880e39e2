// How a bar-driven replay reads one bar: its prices are walked open -> the
// extreme nearer the open (the low on a tie) -> the other extreme -> close,
// and each price shows a book one price tick wide, with the price on the
// side it came from: a price reached falling is the bid (the ask one tick
// above), one reached rising or not moving is the ask (the bid one tick
// below). Resting orders meet the walk; the quote at the bar's close shows
// the close's book.
#pragma once

#include <array>
#include <cmath>

namespace vexa::market {

// The walk before the close: open, nearer extreme, farther extreme.
inline std::array<double, 3> BarWalk(double open, double high, double low) {
  const bool low_first = std::fabs(open - low) <= std::fabs(high - open);
  return {open, low_first ? low : high, low_first ? high : low};
}

struct TickBook {
  double bid = NAN;
  double ask = NAN;
};

inline TickBook BookAt(double price, bool fell, double price_tick) {
  return fell ? TickBook{price, price + price_tick} : TickBook{price - price_tick, price};
}

// The book at the close of a bar: the close came from the last price of the
// walk that differs from it.
inline TickBook CloseBook(double open, double high, double low, double close, double price_tick) {
  const auto walk = BarWalk(open, high, low);
  bool fell = false;
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    if (*it != close) {
      fell = close < *it;
      break;
    }
  }
  return BookAt(close, fell, price_tick);
}

}  // namespace vexa::market
