// The quotes a resting order meets inside one bar of a bar-driven backtest:
// open, the extreme nearer the open, the other one (the close is the
// market's own quote); a price reached falling is the bid, one reached
// rising the ask; a price that repeats the one before it adds no quote.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "vexa/simulator/bar_path.h"

namespace {

using vexa::simulator::BarPrices;
using vexa::simulator::PathQuotes;
using vexa::simulator::SimQuote;

struct Point {
  double last, bid, ask;
  bool operator==(const Point&) const = default;
};

struct PathCase {
  const char* name;
  double before;  // the last price shown before the bar
  BarPrices bar;
  std::vector<Point> points;
  // Whether the orders met that price (false: it was shown before their
  // session opened).
  bool met = true;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

const PathCase kCases[] = {
    {"low nearer the open", 100, {101, 105, 99}, {{101, 100, 101}, {99, 99, 100}, {105, 104, 105}}},
    {"high nearer the open", 100, {103, 104, 97}, {{103, 102, 103}, {104, 103, 104}, {97, 97, 98}}},
    {"both as near: low first",
     100,
     {102, 104, 100},
     {{102, 101, 102}, {100, 100, 101}, {104, 103, 104}}},
    {"gap down at the open", 110, {100, 101, 100}, {{100, 100, 101}, {101, 100, 101}}},
    {"open repeats the last price", 100, {100, 102, 99}, {{99, 99, 100}, {102, 101, 102}}},
    {"a flat bar adds nothing", 100, {100, 100, 100}, {}},
    {"a session opening at the price shown before it",
     100,
     {100, 102, 99},
     {{100, 99, 100}, {99, 99, 100}, {102, 101, 102}},
     false},
};

class BarPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(BarPathTest, WalksOpenNearerExtremeFartherExtreme) {
  const PathCase& c = GetParam();
  SimQuote before;
  before.last_price = c.before;
  before.trading = c.met;
  SimQuote close;
  close.upper_limit = 120;
  close.lower_limit = 80;
  close.bid_volume1 = 7;
  std::vector<Point> points;
  for (const SimQuote& q : PathQuotes(before, close, c.bar, 1.0)) {
    points.push_back({q.last_price, q.bid_price1, q.ask_price1});
    // The rest of the quote is the close's, inside a session.
    EXPECT_TRUE(q.trading);
    EXPECT_EQ(q.upper_limit, 120);
    EXPECT_EQ(q.lower_limit, 80);
    EXPECT_EQ(q.bid_volume1, 7);
  }
  EXPECT_EQ(points, c.points);
}

INSTANTIATE_TEST_SUITE_P(Cases, BarPathTest, testing::ValuesIn(kCases));

}  // namespace
