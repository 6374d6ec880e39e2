// Orders the simulator refuses: a finished order with the reason in
// `last_msg`, a notice, and no change to the account.
#include <vector>

#include "simulator/sim_fixture.h"
#include "vexa/simulator/sim_messages.h"

namespace simtest {
namespace {

namespace msg = vexa::simulator::msg;

// Keeps each notice text the book hands to OnNotice and ignores its time, so a test can count and
// compare the notices after draining.
struct NoticeSink : SimSink {
  void OnNotice(const std::string& text, int64_t /*at*/) override { notices.push_back(text); }
  std::vector<std::string> notices;
};

// One refusal: the order to place and the reason the book must report, both as the insert error
// and as the order's last_msg.
struct RefusalCase {
  Order order;
  const char* last_msg;
};

// gtest prints a parameter through this overload in failure output, so a failing case shows its
// expected reason.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.last_msg;
}

// Each row breaks one rule against the fixture's quotes. 77010 is above the cu upper limit 77000,
// and 62990 is below the lower limit 63000. 70005 is not a multiple of the tick 10. 285 lots would
// need 285 x 35007 = 9,976,995 and still fit. On SHFE, a close and a close-today without a
// position get different reasons; on DCE, both get kNoClose.
const RefusalCase kRefusals[] = {
    {{kCu, Direction::kBuy, Offset::kOpen, 70010, 0}, msg::kBadVolume},
    {{kCu, Direction::kBuy, Offset::kOpen, 70010, -3}, msg::kBadVolume},
    {{kCu, Direction::kInvalid, Offset::kOpen, 70010, 1}, msg::kBadDirection},
    {{kCu, Direction::kBuy, Offset::kInvalid, 70010, 1}, msg::kBadOffset},
    {{"SHFE.zz9999", Direction::kBuy, Offset::kOpen, 70010, 1}, msg::kUnknownInstrument},
    {{kCu, Direction::kBuy, Offset::kOpen, 77010, 1}, msg::kPriceOutOfLimit},
    {{kCu, Direction::kSell, Offset::kOpen, 62990, 1}, msg::kPriceOutOfLimit},
    {{kCu, Direction::kBuy, Offset::kOpen, 70005, 1}, msg::kPriceNotTick},
    {{kCu, Direction::kBuy, Offset::kOpen, -10, 1}, msg::kBadPrice},
    // 286 lots need 286 x (35005 + 2) > 10,000,000.
    {{kCu, Direction::kBuy, Offset::kOpen, 70010, 286}, msg::kNoFunds},
    {{kCu, Direction::kSell, Offset::kClose, 69990, 1}, msg::kNoCloseHis},
    {{kCu, Direction::kSell, Offset::kCloseToday, 69990, 1}, msg::kNoCloseToday},
    {{kM, Direction::kSell, Offset::kClose, 2999, 1}, msg::kNoClose},
    {{kM, Direction::kBuy, Offset::kCloseToday, 3001, 1}, msg::kNoClose},
};

// Runs the same test body once for each row of kRefusals, reading the row with GetParam.
class RefusalTest : public SimFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, FinishedOrderWithReason) {
  const RefusalCase& c = GetParam();
  // Notices queued before this order are drained first, so the single notice counted afterwards
  // belongs to this refusal alone.
  NoticeSink drained;
  book_->Drain(drained);
  auto r = Place(c.order);
  ASSERT_NE(r.order, nullptr);
  EXPECT_STREQ(r.error, c.last_msg);
  // A refused order still gets an id and is recorded as finished, but it never reaches the
  // exchange, so exchange_order_id stays empty.
  EXPECT_FALSE(r.order->order_id.empty());
  EXPECT_EQ(r.order->status, OrderStatus::kFinished);
  EXPECT_EQ(r.order->last_msg, c.last_msg);
  // Nothing traded: volume_left still equals the requested volume, even for the zero and negative
  // volumes of the first two rows.
  EXPECT_EQ(r.order->volume_left, c.order.volume);
  EXPECT_TRUE(r.order->exchange_order_id.empty());
  // The account must be untouched: all 10,000,000 still available, no margin frozen and no
  // position opened for the symbol.
  EXPECT_DOUBLE_EQ(book_->account().available, 10000000);
  EXPECT_DOUBLE_EQ(book_->account().frozen_margin, 0);
  EXPECT_EQ(book_->FindPosition(c.order.symbol), nullptr);

  NoticeSink sink;
  book_->Drain(sink);
  ASSERT_EQ(sink.notices.size(), 1u);
  // The notice is a fixed prefix, the order id and the same reason as last_msg, joined by single
  // spaces.
  EXPECT_EQ(sink.notices[0], "委托单 " + r.order->order_id + " " + c.last_msg);
}

// Cases are named by index because several rows share a reason, so the reason could not give each
// instance a distinct name.
INSTANTIATE_TEST_SUITE_P(Reasons, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

using ExpiryTest = SimFixture;

// An instrument counts as expired when its expiry is at or before now, or when its expired flag is
// set. An expiry of 0 means none is known and refuses nothing by itself.
TEST_F(ExpiryTest, OrdersForAnExpiredInstrumentAreRefused) {
  const struct {
    const char* what;
    int64_t expire_datetime;
    bool expired;
    const char* error;
  } cases[] = {
      {"expires later", kNow + 1, false, nullptr},
      {"no known expiry", 0, false, nullptr},
      {"expires now", kNow, false, msg::kExpiredInstrument},
      {"expired before", kNow - 1, false, msg::kExpiredInstrument},
      {"marked expired by the catalogue", 0, true, msg::kExpiredInstrument},
  };
  // Each case replaces the cu instrument through SetInstrument before placing, so an earlier case
  // leaves no expiry or flag behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimInstrument cu{"SHFE", "cu2601", 10, 5, 0.1, 2, {}};
    cu.expire_datetime = c.expire_datetime;
    cu.expired = c.expired;
    market_.SetInstrument(cu);
    for (const Offset offset : {Offset::kOpen, Offset::kClose}) {
      auto r = Place({kCu, Direction::kBuy, offset, 70010, 1});
      ASSERT_NE(r.order, nullptr);
      // A close without a position is refused for another reason, so for a live instrument the
      // test only requires that expiry is not the reason.
      if (c.error == nullptr) {
        EXPECT_NE(r.order->last_msg, msg::kExpiredInstrument);
      } else {
        EXPECT_STREQ(r.error, c.error);
        EXPECT_EQ(r.order->status, OrderStatus::kFinished);
        EXPECT_EQ(r.order->last_msg, c.error);
      }
    }
  }
}

using ListingTest = SimFixture;

// Orders are accepted from 300 seconds before the listing, when its call auction opens. At 301
// seconds before, the order is refused and the message carries the listing time.
TEST_F(ListingTest, OrdersBeforeTheListingsCallAuctionAreRefusedWithItsTime) {
  // 2026-01-05 21:00:00 Beijing time.
  constexpr int64_t kListing = 1767618000LL * 1'000'000'000;
  const struct {
    const char* what;
    int64_t now;
    const char* error;
  } cases[] = {
      {"a second before its call auction", kListing - 301'000'000'000,
       "下单失败, 合约尚未上市, 上市时间 2026-01-05 21:00:00"},
      {"as its call auction opens", kListing - 300'000'000'000, nullptr},
      {"at the listing", kListing, nullptr},
  };
  SimInstrument cu{"SHFE", "cu2601", 10, 5, 0.1, 2, {}};
  cu.list_datetime = kListing;
  market_.SetInstrument(cu);
  // Every result is read after all the orders: the reason of a refusal
  // stays readable whatever the book refuses next.
  std::vector<vexa::simulator::SimBook::InsertResult> results;
  for (const auto& c : cases) {
    // Place sends now_ as the order time, so setting it moves the book's clock for this order.
    now_ = c.now;
    results.push_back(Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 1}));
    if (c.error != nullptr) {
      // Another instrument not listed yet, refused with another time.
      SimInstrument later = cu;
      later.instrument_id = "cu2602";
      later.list_datetime = kListing + 3600'000'000'000;
      market_.SetInstrument(later);
      EXPECT_STREQ(Place({"SHFE.cu2602", Direction::kBuy, Offset::kOpen, 70010, 1}).error,
                   "下单失败, 合约尚未上市, 上市时间 2026-01-05 22:00:00");
    }
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& r = results[i];
    SCOPED_TRACE(c.what);
    ASSERT_NE(r.order, nullptr);
    if (c.error == nullptr) {
      EXPECT_EQ(r.error, nullptr);
      // From the auction opening on, the buy at 70010 meets the ask of 70010 and fills.
      EXPECT_EQ(r.order->last_msg, msg::kFilled);
    } else {
      EXPECT_STREQ(r.error, c.error);
      EXPECT_EQ(r.order->status, OrderStatus::kFinished);
      EXPECT_EQ(r.order->last_msg, c.error);
    }
  }
}

using MarketOrderTest = SimFixture;

// Place turns the NaN price into PriceType::kAny. With the ask also NaN, a market buy has no
// opposite price, so it is refused and finished.
TEST_F(MarketOrderTest, WithoutOppositePriceIsRefused) {
  market_.QuoteOf(kM).ask_price1 = kNaN;
  auto r = Place({kM, Direction::kBuy, Offset::kOpen, kNaN, 1, OrderTimeCondition::kIoc});
  EXPECT_STREQ(r.error, msg::kNoMarketPrice);
  EXPECT_EQ(r.order->status, OrderStatus::kFinished);
}

// The first order, a buy at 70000 below the ask of 70010, rests alive. The second insert with the
// same id gets no order and must leave the first one as it was.
TEST_F(MarketOrderTest, DuplicateOrderIdRecordsNothing) {
  OrderRequest req;
  req.order_id = "X1";
  req.exchange_id = "SHFE";
  req.instrument_id = "cu2601";
  req.direction = Direction::kBuy;
  req.offset = Offset::kOpen;
  req.limit_price = 70000;
  req.volume = 1;
  ASSERT_EQ(book_->InsertOrder(req, now_).error, nullptr);
  auto again = book_->InsertOrder(req, now_);
  EXPECT_EQ(again.order, nullptr);
  EXPECT_STREQ(again.error, msg::kDuplicateOrderId);
  EXPECT_EQ(book_->FindOrder("X1")->status, OrderStatus::kAlive);
}

}  // namespace
}  // namespace simtest
