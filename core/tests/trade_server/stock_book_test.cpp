// The trade server's securities book on its own: restoring a journal's
// orders, and the numbering of the orders that come without an id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa/remote/remote_messages.h"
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
