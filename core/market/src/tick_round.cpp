#include "vexa/market/tick_round.h"

#include <cmath>
#include <cstdint>

#include "exact_round.h"

namespace vexa::market {
namespace {

// Digits beyond the contract's decimals on the grid prices are rounded on:
// a price written with more digits than its contract shows still rounds on
// its own digits.
constexpr int kExtraDigits = 4;
constexpr int kMostDecimals = 8;

double Pow10(int digits) {
  double scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  return scale;
}

}  // namespace

double RoundToTick(double price, double tick, int decs) {
  if (!std::isfinite(price) || !(tick > 0)) return price;
  const int shown = decs < 0 ? 0 : (decs > kMostDecimals ? kMostDecimals : decs);
  const double scale = Pow10(shown + kExtraDigits);
  // On a decimal grid both the price's written digits and the tick are
  // whole numbers, so the half of a tick is found exactly.
  const double scaled_price = std::fabs(price) * scale;
  const double scaled_tick = tick * scale;
  double ticks = 0;
  if (scaled_price < kWholeFrom && scaled_tick < kWholeFrom && scaled_tick >= 1) {
    const auto units = static_cast<int64_t>(RoundHalfAway(scaled_price));
    const auto step = static_cast<int64_t>(RoundHalfAway(scaled_tick));
    const int64_t whole = units / step;
    ticks = static_cast<double>(2 * (units % step) >= step ? whole + 1 : whole);
  } else {
    ticks = RoundHalfAway(std::fabs(price) / tick);
  }
  // Written with the contract's decimals, as its own prices are.
  const double written = Pow10(shown);
  return std::copysign(RoundHalfAway(ticks * tick * written) / written, price);
}

void RoundToTick(Bar& bar, double tick, int decs) {
  for (double* price : {&bar.open, &bar.high, &bar.low, &bar.close}) {
    *price = RoundToTick(*price, tick, decs);
  }
}

void RoundToTick(Tick& row, double tick, int decs) {
  for (double* price : {&row.last_price, &row.highest, &row.lowest}) {
    *price = RoundToTick(*price, tick, decs);
  }
  for (double& price : row.bid_price) price = RoundToTick(price, tick, decs);
  for (double& price : row.ask_price) price = RoundToTick(price, tick, decs);
}

void RoundToTick(QuoteData& quote, double tick, int decs) {
  RoundToTick(static_cast<Tick&>(quote), tick, decs);
  quote.open = RoundToTick(quote.open, tick, decs);
  quote.close = RoundToTick(quote.close, tick, decs);
}

}  // namespace vexa::market
