// Fills and non-fills for each price type, time condition and volume
// condition against the fixed quote (cu: bid 69990 x10, ask 70010 x10).
#include <cmath>

#include "simulator/sim_fixture.h"
#include "vexa/simulator/sim_messages.h"

namespace simtest {
namespace {

namespace msg = vexa::simulator::msg;
// In the cases below a NaN limit price marks a market order.
constexpr double kMarket = kNaN;

struct ImmediateCase {
  const char* name;
  Order order;
  // Passed to MatchingOptions: when true, fills are capped by the shown volume of 10 lots.
  bool respect_depth;
  OrderStatus status;
  int volume_left;
  double trade_price;  // NaN when nothing traded
  const char* last_msg;
};

struct RestingCase {
  const char* name;
  Direction direction;
  double limit;
  double last, bid, ask;  // the quote after the move
  bool fills;
  double trade_price;
};

// gtest finds these PrintTo overloads by argument lookup and prints a failing parameter by its
// name instead of its bytes.
void PrintTo(const ImmediateCase& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(const RestingCase& c, std::ostream* os) {
  *os << c.name;
}

// Example: an IOC buy of 12 at 70010 with depth respected takes the 10 shown and cancels 2
// (kIocPartCancelled). The same order as GFD keeps the 2 alive (kPartFilled). Without the depth
// cap, a FOK of 30 fills whole.
const ImmediateCase kImmediate[] = {
    {"marketable limit buy trades at the ask",
     {kCu, Direction::kBuy, Offset::kOpen, 70020, 1},
     false,
     OrderStatus::kFinished,
     0,
     70010,
     msg::kFilled},
    {"marketable limit sell trades at the bid",
     {kCu, Direction::kSell, Offset::kOpen, 69980, 2},
     false,
     OrderStatus::kFinished,
     0,
     69990,
     msg::kFilled},
    {"limit buy below the ask rests",
     {kCu, Direction::kBuy, Offset::kOpen, 70000, 1},
     false,
     OrderStatus::kAlive,
     1,
     kNaN,
     msg::kAccepted},
    {"limit sell above the bid rests",
     {kCu, Direction::kSell, Offset::kOpen, 70000, 1},
     false,
     OrderStatus::kAlive,
     1,
     kNaN,
     msg::kAccepted},
    {"IOC that cannot trade is cancelled",
     {kCu, Direction::kBuy, Offset::kOpen, 70000, 1, OrderTimeCondition::kIoc},
     false,
     OrderStatus::kFinished,
     1,
     kNaN,
     msg::kIocCancelled},
    {"IOC at the ask trades",
     {kCu, Direction::kBuy, Offset::kOpen, 70010, 3, OrderTimeCondition::kIoc},
     false,
     OrderStatus::kFinished,
     0,
     70010,
     msg::kFilled},
    {"FOK without depth limit trades whole",
     {kCu, Direction::kBuy, Offset::kOpen, 70010, 30, OrderTimeCondition::kIoc,
      OrderVolumeCondition::kAll},
     false,
     OrderStatus::kFinished,
     0,
     70010,
     msg::kFilled},
    {"FOK that cannot trade is cancelled",
     {kCu, Direction::kSell, Offset::kOpen, 70000, 2, OrderTimeCondition::kIoc,
      OrderVolumeCondition::kAll},
     false,
     OrderStatus::kFinished,
     2,
     kNaN,
     msg::kIocCancelled},
    {"market buy trades at the ask",
     {kM, Direction::kBuy, Offset::kOpen, kMarket, 2, OrderTimeCondition::kIoc},
     false,
     OrderStatus::kFinished,
     0,
     3001,
     msg::kFilled},
    {"market sell trades at the bid",
     {kM, Direction::kSell, Offset::kOpen, kMarket, 2, OrderTimeCondition::kIoc},
     false,
     OrderStatus::kFinished,
     0,
     2999,
     msg::kFilled},
    {"IOC takes the shown volume and cancels the rest",
     {kCu, Direction::kBuy, Offset::kOpen, 70010, 12, OrderTimeCondition::kIoc},
     true,
     OrderStatus::kFinished,
     2,
     70010,
     msg::kIocPartCancelled},
    {"FOK larger than the shown volume trades nothing",
     {kCu, Direction::kBuy, Offset::kOpen, 70010, 12, OrderTimeCondition::kIoc,
      OrderVolumeCondition::kAll},
     true,
     OrderStatus::kFinished,
     12,
     kNaN,
     msg::kIocCancelled},
    {"FOK within the shown volume trades whole",
     {kCu, Direction::kBuy, Offset::kOpen, 70010, 10, OrderTimeCondition::kIoc,
      OrderVolumeCondition::kAll},
     true,
     OrderStatus::kFinished,
     0,
     70010,
     msg::kFilled},
    {"GFD larger than the shown volume rests with the rest",
     {kCu, Direction::kBuy, Offset::kOpen, 70010, 12},
     true,
     OrderStatus::kAlive,
     2,
     70010,
     msg::kPartFilled},
};

class ImmediateTest : public SimFixture, public ::testing::WithParamInterface<ImmediateCase> {
 protected:
  // The matching options depend on the case, so they are taken from GetParam while the fixture is
  // being constructed.
  ImmediateTest() : SimFixture(MatchingOptions{GetParam().respect_depth}) {}
};

TEST_P(ImmediateTest, OutcomeAtInsertion) {
  const ImmediateCase& c = GetParam();
  auto r = Place(c.order);
  ASSERT_NE(r.order, nullptr);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.order->status, c.status);
  EXPECT_EQ(r.order->volume_left, c.volume_left);
  EXPECT_EQ(r.order->last_msg, c.last_msg);
  EXPECT_FALSE(r.order->exchange_order_id.empty());
  if (std::isnan(c.trade_price)) {
    EXPECT_TRUE(std::isnan(r.order->trade_price));
  } else {
    EXPECT_DOUBLE_EQ(r.order->trade_price, c.trade_price);
  }
  // Traded lots are in the position; nothing stays frozen for a finished order.
  const SimPosition* p = book_->FindPosition(c.order.symbol);
  // Example: the IOC of 12 with 2 left must leave 10 long lots. A case that traded nothing may
  // have no position at all, which counts as 0 held.
  int traded = c.order.volume - c.volume_left;
  int held = p ? (c.order.direction == Direction::kBuy ? p->VolumeLong() : p->VolumeShort()) : 0;
  EXPECT_EQ(held, traded);
  // A finished order, filled or cancelled, must have released everything it froze.
  if (c.status == OrderStatus::kFinished) {
    EXPECT_DOUBLE_EQ(book_->account().frozen_margin, 0.0);
    EXPECT_DOUBLE_EQ(book_->account().frozen_commission, 0.0);
  }
  ExpectIdentities();
}

// gtest test names allow only letters, digits and underscores, so every other character of the
// case name is replaced by '_'.
INSTANTIATE_TEST_SUITE_P(Conditions, ImmediateTest, ::testing::ValuesIn(kImmediate),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// The gap case: the ask drops to 69950, below the buy limit of 70000, yet the resting order trades
// at its limit 70000 and not at the better ask.
const RestingCase kResting[] = {
    {"ask reaches the buy limit", Direction::kBuy, 70000, 70000, 69990, 70000, true, 70000},
    {"ask gaps below the buy limit: trades at the limit", Direction::kBuy, 70000, 69950, 69940,
     69950, true, 70000},
    {"ask stays above the buy limit", Direction::kBuy, 70000, 70010, 70000, 70020, false, kNaN},
    {"bid reaches the sell limit", Direction::kSell, 70050, 70050, 70050, 70060, true, 70050},
    {"bid stays below the sell limit", Direction::kSell, 70050, 70040, 70040, 70060, false, kNaN},
};

class RestingTest : public SimFixture, public ::testing::WithParamInterface<RestingCase> {};

TEST_P(RestingTest, MatchesWhenTheQuoteMoves) {
  const RestingCase& c = GetParam();
  // Each limit lies inside the fixture's spread, so the order rests and freezes margin until the
  // quote moves.
  auto r = Place({kCu, c.direction, Offset::kOpen, c.limit, 2});
  ASSERT_EQ(r.order->status, OrderStatus::kAlive);
  EXPECT_GT(book_->account().frozen_margin, 0.0);
  // Sets the last, bid and ask prices of the quote that the resting order is matched against.
  Move(kCu, c.last, c.bid, c.ask);
  EXPECT_EQ(r.order->status, c.fills ? OrderStatus::kFinished : OrderStatus::kAlive);
  EXPECT_EQ(r.order->volume_left, c.fills ? 0 : 2);
  if (c.fills) {
    EXPECT_DOUBLE_EQ(r.order->trade_price, c.trade_price);
    EXPECT_DOUBLE_EQ(book_->account().frozen_margin, 0.0);
  }
  ExpectIdentities();
}

INSTANTIATE_TEST_SUITE_P(Resting, RestingTest, ::testing::ValuesIn(kResting),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

using SessionTest = SimFixture;

TEST_F(SessionTest, OutsideSessionsGfdRestsAndIocIsRefused) {
  market_.QuoteOf(kCu).trading = false;
  market_.QuoteOf(kM).trading = false;

  auto gfd = Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 1});
  EXPECT_EQ(gfd.order->status, OrderStatus::kAlive);
  EXPECT_EQ(gfd.order->volume_left, 1);

  // IOC and market orders cannot wait for a session, so they finish at once with kNotTrading,
  // while the GFD order above simply rests.
  auto ioc = Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 1, OrderTimeCondition::kIoc});
  EXPECT_EQ(ioc.order->status, OrderStatus::kFinished);
  EXPECT_STREQ(ioc.error, msg::kNotTrading);

  auto market = Place({kM, Direction::kBuy, Offset::kOpen, kMarket, 1, OrderTimeCondition::kIoc});
  EXPECT_STREQ(market.error, msg::kNotTrading);

  // A quote outside the session does not trade the resting order.
  Move(kCu, 70000, 69990, 70010);
  EXPECT_EQ(gfd.order->status, OrderStatus::kAlive);

  // Once the session opens, the order meets its first quote as one placed
  // then: it trades at the ask, not at its own limit.
  market_.QuoteOf(kCu).trading = true;
  // The ask of 70000 is below the limit of 70010, and the order trades at that ask as at
  // insertion. This differs from the gap case in kResting, where a resting order trades at its own
  // limit.
  Move(kCu, 70000, 69990, 70000);
  EXPECT_EQ(gfd.order->status, OrderStatus::kFinished);
  EXPECT_DOUBLE_EQ(gfd.order->trade_price, 70000);
}

// An order that waited for a session: placed while the market was closed, or
// resting from an earlier session of the day (across a break or the night).
struct SessionEdgeCase {
  const char* name;
  // True: placed during the morning session, resting, and carried across a break. False: placed
  // while trading was off.
  bool placed_in_session;  // else placed while closed
  Direction direction;
  double limit;
  double open_bid, open_ask;    // the first quote of the next session
  double later_bid, later_ask;  // a quote later in that session
  double price_at_open;         // NaN: rests at the open
  // Exactly one of price_at_open and price_later is a number; the test expects the order to be
  // finished at that price.
  double price_later;           // NaN: still resting
};

void PrintTo(const SessionEdgeCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr int64_t kMorning = kNow;                             // session start of the first quote
// One hour after kMorning, in nanoseconds; a session value that differs from the one at placement.
constexpr int64_t kAfterBreak = kNow + 3600LL * 1000000000LL;  // the next session's start

// Example: a buy limit of 69950 against an opening ask of 70000 rests at the open. When the later
// ask of 69940 reaches it, it fills at its limit, 69950.
const SessionEdgeCase kSessionEdges[] = {
    {"closed, buy crossing the opening ask trades at that ask", false, Direction::kBuy, 70100,
     69990, 70000, 69990, 70000, 70000, kNaN},
    {"closed, sell crossing the opening bid trades at that bid", false, Direction::kSell, 69800,
     69900, 69910, 69900, 69910, 69900, kNaN},
    {"closed, buy below the opening ask rests, then fills at its limit", false, Direction::kBuy,
     69950, 69990, 70000, 69930, 69940, kNaN, 69950},
    {"closed, sell above the opening bid rests, then fills at its limit", false, Direction::kSell,
     70050, 69990, 70000, 70060, 70070, kNaN, 70050},
    {"rested across a break, buy trades at the opening ask", true, Direction::kBuy, 69950, 69890,
     69900, 69890, 69900, 69900, kNaN},
    {"rested across a break, sell trades at the opening bid", true, Direction::kSell, 70050, 70100,
     70110, 70100, 70110, 70100, kNaN},
    {"rested across a break, not crossed at the open, fills at its limit later", true,
     Direction::kBuy, 69950, 69990, 70000, 69930, 69940, kNaN, 69950},
};

class SessionEdgeTest : public SimFixture, public ::testing::WithParamInterface<SessionEdgeCase> {};

TEST_P(SessionEdgeTest, TheFirstQuoteOfASessionMatchesAsAtInsertion) {
  const SessionEdgeCase& c = GetParam();
  SimQuote& q = market_.QuoteOf(kCu);
  q.session = kMorning;
  q.trading = c.placed_in_session;
  auto r = Place({kCu, c.direction, Offset::kOpen, c.limit, 1});
  ASSERT_EQ(r.error, nullptr);
  // In-session orders rest because their limits are away from the fixture's quote; closed ones
  // rest because nothing trades outside a session.
  ASSERT_EQ(r.order->status, OrderStatus::kAlive);

  // Closed (a break, the night): quotes outside a session trade nothing.
  q.trading = false;
  q.session = 0;
  // The spread is widened by 500 on each side. With trading off the order must stay alive whatever
  // the prices.
  Move(kCu, 70000, c.open_bid - 500, c.open_ask + 500);
  EXPECT_EQ(r.order->status, OrderStatus::kAlive);

  q.trading = true;
  q.session = kAfterBreak;
  // The new session value makes this first quote meet the order as if it had just been placed, so
  // a crossing order trades at the opposite price.
  Move(kCu, (c.open_bid + c.open_ask) / 2, c.open_bid, c.open_ask);
  if (std::isnan(c.price_at_open)) {
    EXPECT_EQ(r.order->status, OrderStatus::kAlive);
    Move(kCu, (c.later_bid + c.later_ask) / 2, c.later_bid, c.later_ask);
  }
  // Chooses the price at the open when the case gives one, otherwise the price after the later
  // quote.
  const double expected = std::isnan(c.price_at_open) ? c.price_later : c.price_at_open;
  EXPECT_EQ(r.order->status, OrderStatus::kFinished);
  EXPECT_DOUBLE_EQ(r.order->trade_price, expected);
  ExpectIdentities();
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionEdgeTest, ::testing::ValuesIn(kSessionEdges),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(SessionTest, CancelFinishesOnlyAliveOrders) {
  auto r = Place({kCu, Direction::kBuy, Offset::kOpen, 70000, 2});
  double available = book_->account().available;
  // Placing the order freezes, per lot, a margin of 70000 x 5 x 10 % plus a fee of 2: 10,000,000 -
  // 2 x 35,002 = 9,929,996.
  EXPECT_NEAR(available, 10000000 - 2 * (70000 * 5 * 0.1 + 2), 1e-6);
  // A null result means the cancel succeeded; the frozen amounts are released and available
  // returns to the full balance.
  EXPECT_EQ(book_->CancelOrder(r.order->order_id, now_), nullptr);
  EXPECT_EQ(r.order->status, OrderStatus::kFinished);
  EXPECT_EQ(r.order->last_msg, msg::kCancelled);
  EXPECT_DOUBLE_EQ(book_->account().available, 10000000);
  // Cancelling a finished order and cancelling an unknown id are refused with different messages.
  EXPECT_STREQ(book_->CancelOrder(r.order->order_id, now_), msg::kCancelFinished);
  EXPECT_STREQ(book_->CancelOrder("nope", now_), msg::kCancelUnknown);
}

TEST_F(SessionTest, OrderIdsCountUpAndSurviveReset) {
  EXPECT_EQ(Place({}).order->order_id, "0");
  EXPECT_EQ(Place({}).order->order_id, "1");
  // Opening the account again resets the positions and the balance, but not the order counter, so
  // the next id is "2".
  sim_.Open("acc");  // login again: fresh account, numbering goes on
  EXPECT_EQ(book_->FindPosition(kCu)->VolumeLong(), 0);
  EXPECT_DOUBLE_EQ(book_->account().balance, 10000000);
  EXPECT_EQ(Place({}).order->order_id, "2");
}

}  // namespace
}  // namespace simtest
