// Rounding a price to its contract's price tick. Prices taken from elsewhere
// (recorded rows, a market-data server's quotes) go through it where they
// enter, so that the quotes, K-lines and ticks a strategy reads show prices
// it can order at, and fills land on the same prices.
#pragma once

#include "vexa/market/market_model.h"

namespace vexa::market {

// `price` to the nearest whole number of ticks, halves away from zero,
// written with `decs` decimals as the contract's prices are. A price written
// on the half of a tick (561.05 with a tick of 0.02) rounds away from zero
// however its binary form falls. A price that is not finite, or a tick that
// is not a positive number, is left as it is.
double RoundToTick(double price, double tick, int decs);

// Every traded price of a row or quote taken to the tick: a bar's four, a
// tick's last, highest, lowest and book, a quote's open and close too (the
// average and the turnover are no prices one trades at; the limits and
// settlements are the exchange's own, and stay).
void RoundToTick(Bar& bar, double tick, int decs);
void RoundToTick(Tick& row, double tick, int decs);
void RoundToTick(QuoteData& quote, double tick, int decs);

}  // namespace vexa::market
