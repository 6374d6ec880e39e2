// The trade server's securities book on its own: the price rules and the
// sessions an order meets, restoring a journal's orders, and the numbering
// of the orders that come without an id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa/remote/remote_messages.h"
#include "vexa/simulator/sim_messages.h"
#include "vexa/trade_server/stock_book.h"

namespace vexa::trade_server {
namespace {

constexpr int32_t kToday = 20250;
constexpr int64_t kNow = 1749607200LL * 1'000'000'000LL;

security::Order SavedOrder(const std::string& order_id) {
  security::Order o;
  o.user_key = "amy-sim-securities";
  o.user_id = "amy-sim-securities";
  o.exchange_id = "SSE";
  o.instrument_id = "600036";
  o.order_id = order_id;
  o.volume_orign = 100;
  o.status = security::OrderStatus::kFinished;
  return o;
}

security::InsertOrder Buy(const std::string& order_id, double limit_price) {
  security::InsertOrder c("amy-sim-securities");
  c.order_id = order_id;
  c.exchange_id = "SSE";
  c.instrument_id = "600036";
  c.direction = security::Direction::kBuy;
  c.price_type = security::PriceType::kLimit;
  c.limit_price = limit_price;
  c.volume = 100;
  return c;
}

// A quote of a stock with a tick of 0.01 and the day's limits 1,925.81 and
// 2,353.77.
StockQuote Quote(double bid, double ask, bool trading) {
  return {.bid = bid,
          .ask = ask,
          .last = ask,
          .lower_limit = 1925.81,
          .upper_limit = 2353.77,
          .price_tick = 0.01,
          .trading = trading};
}

security::InsertOrder StockOrder(security::PriceType type, double limit_price) {
  security::InsertOrder c = Buy("", limit_price);
  c.instrument_id = "600519";
  c.price_type = type;
  return c;
}

// An order is refused off the tick or outside the day's limits; inside the
// sessions it trades at once at the ask when its limit crosses it, else
// rests; outside them a limit order rests (whatever the last quote shows)
// and a market order is refused.
TEST(StockBookTest, PriceRulesAndSessions) {
  using security::OrderStatus;
  using security::PriceType;
  struct Case {
    const char* name;
    PriceType type;
    double limit_price;
    bool trading;
    const char* refusal;  // null: accepted
    OrderStatus status = OrderStatus::kFinished;
    double trade_price = 0;  // 0: no trade
  };
  const Case cases[] = {
      {"off the tick", PriceType::kLimit, 2166.504, true, simulator::msg::kPriceNotTick},
      {"above the upper limit", PriceType::kLimit, 2358.77, true, simulator::msg::kPriceOutOfLimit},
      {"below the lower limit", PriceType::kLimit, 1920.81, true, simulator::msg::kPriceOutOfLimit},
      {"at the upper limit", PriceType::kLimit, 2353.77, true, nullptr, OrderStatus::kFinished,
       2166.5},
      {"at the lower limit", PriceType::kLimit, 1925.81, true, nullptr, OrderStatus::kAlive, 0},
      {"market", PriceType::kAny, 0, true, nullptr, OrderStatus::kFinished, 2166.5},
      {"crossing, outside the sessions", PriceType::kLimit, 2200, false, nullptr,
       OrderStatus::kAlive, 0},
      {"off the tick, outside the sessions", PriceType::kLimit, 2200.001, false,
       simulator::msg::kPriceNotTick},
      {"market, outside the sessions", PriceType::kAny, 0, false, simulator::msg::kNotTrading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StockBook book("amy-sim-securities");
    const StockQuote quote = Quote(2166.49, 2166.5, c.trading);
    security::InsertOrder order = StockOrder(c.type, c.limit_price);
    const char* refusal = book.Insert(order, &quote, kNow);
    const remote::RecordBatch changed = book.Drain();
    if (c.refusal) {
      EXPECT_STREQ(refusal, c.refusal);
      EXPECT_TRUE(changed.securities_orders.empty());
      continue;
    }
    ASSERT_EQ(refusal, nullptr) << refusal;
    ASSERT_EQ(changed.securities_orders.size(), 1u);
    EXPECT_EQ(changed.securities_orders[0].status, c.status);
    ASSERT_EQ(changed.securities_trades.size(), c.trade_price > 0 ? 1u : 0u);
    if (c.trade_price > 0) {
      EXPECT_EQ(changed.securities_trades[0].price, c.trade_price);
    }
  }
}

// An order placed while the market is closed rests through quotes that
// come while it is still closed, and trades against the first quote of the
// session.
TEST(StockBookTest, OrderPlacedOutsideTheSessionsTradesOnTheFirstQuoteOfTheSession) {
  StockBook book("amy-sim-securities");
  const StockQuote yesterday = Quote(2166.49, 2166.5, false);
  security::InsertOrder order = StockOrder(security::PriceType::kLimit, 2200);
  ASSERT_EQ(book.Insert(order, &yesterday, kNow), nullptr);
  book.OnQuote("SSE.600519", Quote(2150.0, 2150.01, false), kNow + 1);
  EXPECT_EQ(book.Drain().securities_orders.back().status, security::OrderStatus::kAlive);

  book.OnQuote("SSE.600519", Quote(2180.2, 2180.21, true), kNow + 2);
  const remote::RecordBatch changed = book.Drain();
  ASSERT_EQ(changed.securities_trades.size(), 1u);
  EXPECT_EQ(changed.securities_trades[0].price, 2180.21);
  EXPECT_EQ(changed.securities_trades[0].trade_date_time, kNow + 2);
  EXPECT_EQ(changed.securities_orders.back().status, security::OrderStatus::kFinished);
  // 100 shares at 2,180.21 and the fee of 0.03% of it.
  EXPECT_NEAR(book.account().available, StockBook::kOpeningCash - 218021 - 65.4063, 1e-6);
}

// Whatever order ids the journal holds, the book restores them all as they
// are; an id whose number the book cannot count on from takes no part in
// numbering the next order without an id.
TEST(StockBookTest, RestoresAnyOrderIdAndNumbersAfterTheLargestSerial) {
  struct Case {
    std::vector<std::string> saved_ids;
    std::string next_id;
  };
  const Case cases[] = {
      {{"S12", "S3"}, "S13"},
      {{"x123456789012345678901"}, "S1"},       // more digits than 64 bits hold
      {{"x18446744073709551615", "S4"}, "S5"},  // the largest 64-bit number
      {{"x18446744073709551614"}, "S18446744073709551615"},
      {{"task", "7-", "x0000000000000000000000000007"}, "S8"},
  };
  const StockQuote quote{.bid = 38.99, .ask = 39.0, .last = 39.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved_ids.front());
    remote::RecordBatch saved;
    saved.securities_accounts.emplace_back();
    saved.securities_accounts.back().available = StockBook::kOpeningCash;
    for (const std::string& id : c.saved_ids) saved.securities_orders.push_back(SavedOrder(id));
    StockBook book("amy-sim-securities");
    book.Restore(saved, kToday);
    for (const std::string& id : c.saved_ids) {
      security::InsertOrder again = Buy(id, 39.0);
      EXPECT_STREQ(book.Insert(again, &quote, kNow), remote::msg::kDuplicateOrderId) << id;
    }
    security::InsertOrder unnamed = Buy("", 39.0);
    ASSERT_EQ(book.Insert(unnamed, &quote, kNow), nullptr);
    EXPECT_EQ(unnamed.order_id, c.next_id);
  }
}

}  // namespace
}  // namespace vexa::trade_server
