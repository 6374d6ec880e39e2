// Closing today's and history lots: SHFE keeps CLOSE (history) and
// CLOSETODAY apart, DCE closes history lots first whatever the offset.
#include "simulator/sim_fixture.h"
#include "vexa/simulator/sim_messages.h"

namespace simtest {
namespace {

namespace msg = vexa::simulator::msg;

// Three history lots and two of today's on each contract, long.
class CloseSplit : public SimFixture {
 protected:
  // Leaves each contract long 3 history lots and 2 of today's: the first open is settled (cu at
  // 70000, m at 3000), which turns it into history, and only then are 2 more opened.
  CloseSplit() {
    Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 3});
    Place({kM, Direction::kBuy, Offset::kOpen, 3001, 3});
    market_.QuoteOf(kCu).settlement = 70000;
    market_.QuoteOf(kM).settlement = 3000;
    sim_.Settle(kNow, now_);
    Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 2});
    Place({kM, Direction::kBuy, Offset::kOpen, 3001, 2});
  }
};

// One close order and the long lots it should leave; a refused order leaves the fixture's 3
// history and 2 today lots as they were.
struct SplitCase {
  const char* symbol;
  Offset offset;
  int volume;
  const char* refusal;  // null: accepted and traded
  int his_after;
  int today_after;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.symbol << " offset " << int(c.offset) << " x" << c.volume;
}

// cu (SHFE) takes CLOSE only from history (4 > 3 refused) and CLOSETODAY only from today (3 > 2
// refused); m (DCE) takes history first whatever the offset, so 4 leaves 0 and 1, CLOSETODAY 2
// leaves 1 and 2, and only 6 > 5 is refused.
const SplitCase kSplits[] = {
    {kCu, Offset::kClose, 2, nullptr, 1, 2},
    {kCu, Offset::kClose, 3, nullptr, 0, 2},
    {kCu, Offset::kClose, 4, msg::kNoCloseHis, 3, 2},
    {kCu, Offset::kCloseToday, 2, nullptr, 3, 0},
    {kCu, Offset::kCloseToday, 3, msg::kNoCloseToday, 3, 2},
    {kM, Offset::kClose, 2, nullptr, 1, 2},
    {kM, Offset::kClose, 4, nullptr, 0, 1},
    {kM, Offset::kClose, 5, nullptr, 0, 0},
    {kM, Offset::kClose, 6, msg::kNoClose, 3, 2},
    {kM, Offset::kCloseToday, 2, nullptr, 1, 2},
};

class SplitTest : public CloseSplit, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, ClosesTheRightLots) {
  const SplitCase& c = GetParam();
  // Sells at each contract's bid, so an accepted close fills at once.
  double bid = std::string(c.symbol) == kCu ? 69990 : 2999;
  auto r = Place({c.symbol, Direction::kSell, c.offset, bid, c.volume});
  if (c.refusal) {
    EXPECT_STREQ(r.error, c.refusal);
  } else {
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(r.order->volume_left, 0);
  }
  const SimPosition* p = book_->FindPosition(c.symbol);
  EXPECT_EQ(p->long_side.his, c.his_after);
  EXPECT_EQ(p->long_side.today, c.today_after);
  // Neither a fill nor a refusal may leave lots frozen.
  EXPECT_EQ(p->long_side.frozen_his + p->long_side.frozen_today, 0);
  ExpectIdentities();
}

// The cases are named by their index in kSplits, since the printed form holds spaces and dots.
INSTANTIATE_TEST_SUITE_P(Offsets, SplitTest, ::testing::ValuesIn(kSplits),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(CloseSplit, RestingCloseFreezesLotsUntilCancelled) {
  // Priced above the bid, this close rests and freezes 2 of the 3 history lots, so the next close
  // for 2 finds only 1 free.
  auto first = Place({kCu, Direction::kSell, Offset::kClose, 70100, 2});
  ASSERT_EQ(first.order->status, OrderStatus::kAlive);
  EXPECT_EQ(book_->FindPosition(kCu)->long_side.frozen_his, 2);
  EXPECT_STREQ(Place({kCu, Direction::kSell, Offset::kClose, 70100, 2}).error, msg::kNoCloseHis);
  ASSERT_EQ(book_->CancelOrder(first.order->order_id, now_), nullptr);
  EXPECT_EQ(book_->FindPosition(kCu)->long_side.frozen_his, 0);
  EXPECT_EQ(Place({kCu, Direction::kSell, Offset::kClose, 70100, 3}).error, nullptr);
}

TEST_F(CloseSplit, CommissionAndProfitFollowTheLotsClosed) {
  SimRate rate;
  rate.close_commission = 1;
  rate.close_today_commission = 4;
  ASSERT_EQ(book_->SetRate(kM, rate), nullptr);
  // Baselines, since the fixture's opens already paid fees.
  double commission = book_->account().commission;
  double close_profit = book_->account().close_profit;
  // 3 history lots (held at settlement 3000) then 1 of today's (opened 3001), at 2999.
  ASSERT_EQ(Place({kM, Direction::kSell, Offset::kClose, 2999, 4}).error, nullptr);
  // 3 history lots at 1 plus 1 of today's at 4 gives 7; the profit is -30 - 20 = -50.
  EXPECT_NEAR(book_->account().commission - commission, 3 * 1 + 1 * 4, 1e-9);
  EXPECT_NEAR(book_->account().close_profit - close_profit,
              3 * (2999 - 3000) * 10 + (2999 - 3001) * 10, 1e-9);
  ExpectIdentities();
}

}  // namespace
}  // namespace simtest
