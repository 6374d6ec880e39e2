// Prices taken to their contract's tick: halves of a tick away from zero,
// exactly, however the price's binary form falls.
#include "vexa/market/tick_round.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vexa::market::RoundToTick;

TEST(TickRound, TakesPricesToTheNearestTickHalvesAwayFromZero) {
  struct Case {
    double price, tick;
    int decs;
    double want;
  };
  const Case cases[] = {
      {561.05, 0.02, 2, 561.06},  // 561.05 / 0.02 is 28052.4999... in binary
      {561.03, 0.02, 2, 561.04},   {560.93, 0.02, 2, 560.94},
      {561.051, 0.02, 2, 561.06},  // past the half
      {561.049, 0.02, 2, 561.04},  // short of it
      {561.04, 0.02, 2, 561.04},   // on the tick already
      {78015, 10, 0, 78020},       {78013, 10, 0, 78010},
      {78004, 10, 0, 78000},       {78019, 10, 0, 78020},
      {3217, 1, 0, 3217},          {4012.3, 0.2, 1, 4012.4},  // a half of 0.2
      {4012.5, 0.2, 1, 4012.6},    {2.5125, 0.0025, 4, 2.5125},
      {2.51375, 0.0025, 4, 2.515},  // a half of 0.0025, written with one more digit
      {0.0005, 0.001, 3, 0.001},   {-0.05, 0.1, 1, -0.1},  // away from zero below it too
      {-3.15, 0.1, 1, -3.2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToTick(c.price, c.tick, c.decs), c.want) << c.price << " on " << c.tick;
  }
}

TEST(TickRound, LeavesWhatIsNoPriceOrNoTickAsItIs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(RoundToTick(nan, 0.02, 2)));
  EXPECT_EQ(RoundToTick(inf, 0.02, 2), inf);
  EXPECT_EQ(RoundToTick(561.05, 0, 2), 561.05);
  EXPECT_EQ(RoundToTick(561.05, -0.02, 2), 561.05);
  EXPECT_EQ(RoundToTick(561.05, nan, 2), 561.05);
}

TEST(TickRound, RowsAndQuotesHaveEveryTradedPriceOnTheTick) {
  vexa::market::QuoteData q;
  q.last_price = 78013;
  q.average = 78013.4;
  q.highest = 78017;
  q.lowest = 77996;
  q.bid_price[0] = 78004;
  q.ask_price[0] = 78015;
  q.ask_price[1] = 78025;
  q.open = 77995;
  q.close = 78001;
  q.upper_limit = 81913.5;  // the exchange's own, kept
  RoundToTick(q, 10, 0);
  EXPECT_EQ(q.last_price, 78010);
  EXPECT_EQ(q.average, 78013.4);
  EXPECT_EQ(q.highest, 78020);
  EXPECT_EQ(q.lowest, 78000);
  EXPECT_EQ(q.bid_price[0], 78000);
  EXPECT_EQ(q.ask_price[0], 78020);
  EXPECT_EQ(q.ask_price[1], 78030);
  EXPECT_TRUE(std::isnan(q.bid_price[1]));
  EXPECT_EQ(q.open, 78000);
  EXPECT_EQ(q.close, 78000);
  EXPECT_EQ(q.upper_limit, 81913.5);

  vexa::market::Bar bar{0, 561.05, 561.07, 560.93, 561.03, 1, 1, 1};
  RoundToTick(bar, 0.02, 2);
  EXPECT_EQ(bar.open, 561.06);
  EXPECT_EQ(bar.high, 561.08);
  EXPECT_EQ(bar.low, 560.94);
  EXPECT_EQ(bar.close, 561.04);
}

}  // namespace
