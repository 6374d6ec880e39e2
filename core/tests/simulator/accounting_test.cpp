// Futures accounting through open, mark-to-market, close and settlement on
// SHFE.cu2601 (multiple 5, margin 10%, commission 2 per lot).
#include "simulator/sim_fixture.h"
#include "vexa/simulator/sim_messages.h"

namespace simtest {
namespace {

namespace msg = vexa::simulator::msg;

struct Expected {
  double balance, available, margin, position_profit, float_profit, close_profit, commission,
      pre_balance;
};

class AccountingTest : public SimFixture {
 protected:
  void ExpectAccount(const char* step, const Expected& e) {
    SCOPED_TRACE(step);
    const SimAccountState& a = book_->account();
    EXPECT_NEAR(a.balance, e.balance, 1e-6);
    EXPECT_NEAR(a.available, e.available, 1e-6);
    EXPECT_NEAR(a.margin, e.margin, 1e-6);
    EXPECT_NEAR(a.position_profit, e.position_profit, 1e-6);
    EXPECT_NEAR(a.float_profit, e.float_profit, 1e-6);
    EXPECT_NEAR(a.close_profit, e.close_profit, 1e-6);
    EXPECT_NEAR(a.commission, e.commission, 1e-6);
    EXPECT_NEAR(a.pre_balance, e.pre_balance, 1e-6);
    EXPECT_NEAR(a.risk_ratio, 1.0 - a.available / a.balance, 1e-12);
    ExpectIdentities();
  }
};

TEST_F(AccountingTest, OpenMarkCloseSettle) {
  // Open 2 long at the ask 70010: position cost 700100, margin 70010, fee 4.
  ASSERT_EQ(Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 2}).error, nullptr);
  ExpectAccount("open", {9999896, 9929886, 70010, -100, -100, 0, 4, 10000000});
  const SimPosition* p = book_->FindPosition(kCu);
  EXPECT_DOUBLE_EQ(p->open_price_long, 70010);
  EXPECT_EQ(p->long_side.today, 2);

  // The last price moves to 70100.
  Move(kCu, 70100, 70090, 70110);
  ExpectAccount("mark", {10000896, 9930886, 70010, 900, 900, 0, 4, 10000000});

  // Close one of today's lots at the bid 70090: close profit 400.
  ASSERT_EQ(Place({kCu, Direction::kSell, Offset::kCloseToday, 70090, 1}).error, nullptr);
  ExpectAccount("close", {10000844, 9965839, 35005, 450, 450, 400, 6, 10000000});

  // Settle at 70080: the day ends with 10,000,744; the next day starts there.
  market_.QuoteOf(kCu).settlement = 70080;
  sim_.Settle(kNow, now_);
  ExpectAccount("settled", {10000744, 9965704, 35040, 0, 350, 0, 0, 10000744});
  EXPECT_EQ(p->long_side.his, 1);
  EXPECT_EQ(p->long_side.today, 0);
  EXPECT_DOUBLE_EQ(p->position_price_long, 70080);
  EXPECT_DOUBLE_EQ(p->open_price_long, 70010);

  // Next day: position profit against the settlement, float against the open.
  Move(kCu, 70200, 70190, 70210);
  ExpectAccount("next day", {10001344, 9966304, 35040, 600, 950, 0, 0, 10000744});
}

// What a quote sends: counted per kind of record.
struct CountingSink : SimSink {
  int positions = 0;
  int accounts = 0;
  void OnPosition(const SimPosition&) override { ++positions; }
  void OnAccount(const SimAccountState&) override { ++accounts; }
};

TEST_F(AccountingTest, QuotesReachOnlyPositionsThatHoldLots) {
  // Long 1 of cu at 70010 and 1 of m at 3001, then m closed at 2999 (bid):
  // close profit -20, fees 2 + 1.5 + 1.5.
  ASSERT_EQ(Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 1}).error, nullptr);
  ASSERT_EQ(Place({kM, Direction::kBuy, Offset::kOpen, 3001, 1}).error, nullptr);
  ASSERT_EQ(Place({kM, Direction::kSell, Offset::kCloseToday, 2999, 1}).error, nullptr);
  CountingSink sink;
  book_->Drain(sink);

  // The flat m position is not revalued: nothing is sent, it keeps the
  // last price it went flat at.
  Move(kM, 3100, 3099, 3101);
  book_->Drain(sink);
  EXPECT_EQ(sink.positions, 2);
  EXPECT_DOUBLE_EQ(book_->FindPosition(kM)->last_price, 3000);

  // Quotes of the held cu are summed into the account once, when read: after
  // 70100 and 70200 the lot gains 5 x (70200 - 70010) = 950; the margin is
  // 10 % of 70010 x 5 = 35005.
  Move(kCu, 70100, 70090, 70110);
  Move(kCu, 70200, 70190, 70210);
  book_->Drain(sink);
  EXPECT_EQ(sink.positions, 3);
  EXPECT_EQ(sink.accounts, 2);
  ExpectAccount("held", {10000925, 10000925 - 35005, 35005, 950, 950, -20, 5, 10000000});
}

TEST_F(AccountingTest, ShortSideProfitsWhenThePriceFalls) {
  ASSERT_EQ(Place({kCu, Direction::kSell, Offset::kOpen, 69990, 1}).error, nullptr);
  Move(kCu, 69900, 69890, 69910);
  const SimPosition* p = book_->FindPosition(kCu);
  EXPECT_NEAR(p->float_profit_short, (69990 - 69900) * 5, 1e-9);
  EXPECT_NEAR(p->margin_short, 69990 * 5 * 0.1, 1e-9);
  ASSERT_EQ(Place({kCu, Direction::kBuy, Offset::kCloseToday, 69910, 1}).error, nullptr);
  EXPECT_NEAR(book_->account().close_profit, (69990 - 69910) * 5, 1e-9);
  EXPECT_EQ(p->VolumeShort(), 0);
  EXPECT_DOUBLE_EQ(book_->account().margin, 0);
  ExpectIdentities();
}

TEST_F(AccountingTest, RatesOverrideMarginAndCommission) {
  SimRate rate;
  rate.margin = 20000;
  rate.open_commission = 10;
  ASSERT_EQ(book_->SetRate(kCu, rate), nullptr);
  ASSERT_EQ(Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 2}).error, nullptr);
  EXPECT_NEAR(book_->account().margin, 40000, 1e-9);
  EXPECT_NEAR(book_->account().commission, 20, 1e-9);
  // A commission left NaN keeps the earlier value.
  SimRate close_only;
  close_only.close_today_commission = 3;
  ASSERT_EQ(book_->SetRate(kCu, close_only), nullptr);
  EXPECT_DOUBLE_EQ(book_->FindRate(kCu)->open_commission, 10);
  EXPECT_DOUBLE_EQ(book_->FindRate(kCu)->margin, 20000);

  SimRate bad;
  bad.margin = -1;
  EXPECT_STREQ(book_->SetRate(kCu, bad), msg::kBadMargin);
  bad = SimRate{};
  bad.close_commission = -1;
  EXPECT_STREQ(book_->SetRate(kCu, bad), msg::kBadCommission);
  ExpectIdentities();
}

TEST_F(AccountingTest, TransfersSetTheOpeningBalanceThenCountAsDeposits) {
  // Before any order: the opening balance itself (no profit on the first day).
  ASSERT_EQ(book_->TransferMoney(2000000, true), nullptr);
  EXPECT_DOUBLE_EQ(book_->account().pre_balance, 12000000);
  EXPECT_DOUBLE_EQ(book_->account().deposit, 0);
  ASSERT_EQ(book_->TransferMoney(4000000, false), nullptr);
  EXPECT_DOUBLE_EQ(book_->account().balance, 8000000);

  Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 1});
  ASSERT_EQ(book_->TransferMoney(1000, true), nullptr);
  ASSERT_EQ(book_->TransferMoney(500, false), nullptr);
  EXPECT_DOUBLE_EQ(book_->account().deposit, 1000);
  EXPECT_DOUBLE_EQ(book_->account().withdraw, 500);
  EXPECT_STREQ(book_->TransferMoney(-1, true), msg::kBadAmount);
  EXPECT_STREQ(book_->TransferMoney(1e12, false), msg::kWithdrawTooMuch);
  ExpectIdentities();
}

TEST_F(AccountingTest, SettlementCancelsAliveOrders) {
  auto r = Place({kCu, Direction::kBuy, Offset::kOpen, 70000, 1});
  sim_.Settle(kNow, now_);
  EXPECT_EQ(r.order->status, OrderStatus::kFinished);
  EXPECT_EQ(r.order->last_msg, msg::kDayEndCancelled);
  EXPECT_DOUBLE_EQ(book_->account().frozen_margin, 0);
  EXPECT_DOUBLE_EQ(book_->account().balance, 10000000);
}

// The day end and a reset finish the orders still alive and leave finished
// ones as they are, also once every alive order had gone and new ones rest.
TEST_F(AccountingTest, DayEndAndResetFinishOnlyTheAliveOrders) {
  struct Case {
    const char* name;
    bool reset;  // else the day end
    const char* message;
  };
  for (const Case& c :
       {Case{"day end", false, msg::kDayEndCancelled}, Case{"reset", true, msg::kCancelled}}) {
    SCOPED_TRACE(c.name);
    book_ = &sim_.Open("acc");
    auto finish = [&] {
      if (c.reset) {
        book_ = &sim_.Open("acc");
      } else {
        sim_.Settle(kNow, now_);
      }
    };
    auto filled = Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 1});
    auto resting = Place({kCu, Direction::kBuy, Offset::kOpen, 70000, 1});
    auto other = Place({kM, Direction::kSell, Offset::kOpen, 3010, 2});
    ASSERT_EQ(book_->alive_order_count(), 2u);
    finish();
    EXPECT_EQ(filled.order->last_msg, msg::kFilled);
    EXPECT_EQ(resting.order->last_msg, c.message);
    EXPECT_EQ(other.order->last_msg, c.message);
    EXPECT_EQ(book_->alive_order_count(), 0u);

    finish();  // nothing alive: nothing changes
    EXPECT_EQ(filled.order->last_msg, msg::kFilled);
    auto later = Place({kCu, Direction::kSell, Offset::kOpen, 70100, 1});
    ASSERT_EQ(later.order->status, OrderStatus::kAlive);
    finish();
    EXPECT_EQ(later.order->status, OrderStatus::kFinished);
    EXPECT_EQ(later.order->last_msg, c.message);
    EXPECT_DOUBLE_EQ(book_->account().frozen_margin, 0);
  }
}

// A fee by turnover follows each trade's price: a share of price x volume
// multiple, plus any fixed part; one set per lot stays per lot.
TEST_F(AccountingTest, TurnoverCommissionFollowsTheTradePrice) {
  SimInstrument& cu = market_.InstrumentOf("SHFE", "cu2601");
  cu.commission = 0.5;
  cu.commission_ratio = 0.0001;
  // Opened at the ask 70,010: 0.5 + 70,010 x 5 x 0.0001 = 35.505 a lot.
  ASSERT_EQ(Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 2}).error, nullptr);
  EXPECT_NEAR(book_->account().commission, 2 * 35.505, 1e-9);
  // A resting close freezes it at its limit, and pays it at its fill.
  ASSERT_EQ(Place({kCu, Direction::kSell, Offset::kCloseToday, 70100, 1}).error, nullptr);
  EXPECT_NEAR(book_->account().frozen_commission, 0.5 + 70100 * 5 * 0.0001, 1e-9);
  Move(kCu, 70100, 70100, 70110);
  EXPECT_NEAR(book_->account().commission, 2 * 35.505 + 35.55, 1e-9);
  EXPECT_NEAR(book_->account().frozen_commission, 0, 1e-9);
  SimRate per_lot;
  per_lot.close_today_commission = 3;
  ASSERT_EQ(book_->SetRate(kCu, per_lot), nullptr);
  ASSERT_EQ(Place({kCu, Direction::kSell, Offset::kCloseToday, 70000, 1}).error, nullptr);
  EXPECT_NEAR(book_->account().commission, 2 * 35.505 + 35.55 + 3, 1e-9);
  ExpectIdentities();
}

}  // namespace
}  // namespace simtest
