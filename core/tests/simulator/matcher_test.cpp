// The matcher alone, against a quote of bid 99 x 5 and ask 101 x 5: the
// rules of the futures book (epsilon, shown volume, resting at the limit)
// and of the stock book (the defaults: whole volume at the opposite price).
#include <gtest/gtest.h>

#include <cmath>

#include "vexa/simulator/matcher.h"

namespace {

using vexa::kNaN;
using vexa::simulator::BestLevels;
using vexa::simulator::Match;
using vexa::simulator::MatchOrder;
using vexa::simulator::MatchRules;

// One level per side, two ticks apart, with 5 lots shown on each.
constexpr BestLevels kQuote{.bid_price = 99, .ask_price = 101, .bid_volume = 5, .ask_volume = 5};
// The default rules: no price epsilon, the whole volume fills regardless of what is shown, and
// resting orders trade at the opposite price.
constexpr MatchRules kStock{};
// The futures rules: a limit within 1e-9 of the opposite price crosses it, fills are capped by the
// shown volume, and a resting limit trades at its own price.
constexpr MatchRules kFutures{
    .price_epsilon = 1e-9, .respect_quote_volume = true, .resting_at_limit = true};

struct Case {
  const char* name;
  MatchOrder order;
  BestLevels quote;
  MatchRules rules;
  int volume;    // 0: no trade
  double price;  // when it trades
};

// Example: a buy of 8 at 102 under kFutures sees 5 shown at 101, so it fills 5 at 101. With
// all_or_none set, 8 exceeds 5 and nothing fills. Under kStock the limit 101 - 1e-10 falls short
// of 101 and rests, while kFutures' epsilon lets it fill 1 at 101.
const Case kCases[] = {
    {"buy limit below the ask rests",
     {.buy = true, .limit_price = 100, .volume_left = 3},
     kQuote,
     kStock,
     0,
     kNaN},
    {"buy limit at the ask trades there",
     {.buy = true, .limit_price = 101, .volume_left = 3},
     kQuote,
     kStock,
     3,
     101},
    {"sell limit at the bid trades there",
     {.buy = false, .limit_price = 99, .volume_left = 3},
     kQuote,
     kStock,
     3,
     99},
    {"sell limit above the bid rests",
     {.buy = false, .limit_price = 100, .volume_left = 3},
     kQuote,
     kStock,
     0,
     kNaN},
    {"a limit within epsilon of the ask crosses it",
     {.buy = true, .limit_price = 101 - 1e-10, .volume_left = 1},
     kQuote,
     kFutures,
     1,
     101},
    {"without epsilon it does not",
     {.buy = true, .limit_price = 101 - 1e-10, .volume_left = 1},
     kQuote,
     kStock,
     0,
     kNaN},
    {"market buy without an ask",
     {.buy = true, .market = true, .volume_left = 1},
     {.bid_price = 99},
     kStock,
     0,
     kNaN},
    {"market sell takes the bid",
     {.buy = false, .market = true, .volume_left = 8},
     kQuote,
     kStock,
     8,
     99},
    {"shown volume caps the fill",
     {.buy = true, .limit_price = 102, .volume_left = 8},
     kQuote,
     kFutures,
     5,
     101},
    {"all or none above the shown volume",
     {.buy = true, .limit_price = 102, .volume_left = 8, .all_or_none = true},
     kQuote,
     kFutures,
     0,
     kNaN},
    {"nothing shown, nothing filled",
     {.buy = true, .limit_price = 102, .volume_left = 1},
     {.bid_price = 99, .ask_price = 101},
     kFutures,
     0,
     kNaN},
    {"a resting limit trades at its own price",
     {.buy = true, .limit_price = 102, .volume_left = 2, .resting = true},
     kQuote,
     kFutures,
     2,
     102},
    {"a resting market order at the opposite price",
     {.buy = true, .market = true, .volume_left = 2, .resting = true},
     kQuote,
     kFutures,
     2,
     101},
    {"a resting stock order at the opposite price",
     {.buy = true, .limit_price = 102, .volume_left = 2, .resting = true},
     kQuote,
     kStock,
     2,
     101},
};

TEST(MatcherTest, CrossingPriceAndVolume) {
  for (const Case& c : kCases) {
    // Labels each failure with the case name, since all cases run inside one test.
    SCOPED_TRACE(c.name);
    const auto fill = Match(c.order, c.quote, c.rules);
    EXPECT_EQ(fill.volume, c.volume);
    if (c.volume > 0) {
      // The price is compared only when something trades; the cases give NaN otherwise.
      EXPECT_DOUBLE_EQ(fill.price, c.price);
    }
  }
}

}  // namespace
