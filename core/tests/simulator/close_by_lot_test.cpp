// Closes matched lot by lot, first in first out: today's lots against their
// own open price, history lots against the settlement they were marked at.
// SHFE.cu2601: multiple 5, margin 10%, fee 2; DCE.m2605: multiple 10, fee 1.5.
#include <limits>

#include "simulator/sim_fixture.h"
#include "vexa/base/rapidjson.h"

namespace simtest {
namespace {

class CloseByLotTest : public SimFixture {
 protected:
  // Buys or sells at `price` with the quote moved there first.
  void Trade(const char* symbol, Direction dir, Offset offset, double price, int volume) {
    Move(symbol, price, price, price);
    auto r = Place({symbol, dir, offset, price, volume});
    ASSERT_EQ(r.error, nullptr);
    ASSERT_EQ(r.order->volume_left, 0);
  }

  // The close profit of the account in the last snapshot of the history.
  double SnapshotCloseProfit() {
    auto all = history_.ListRecords(0, std::numeric_limits<int64_t>::max());
    rapidjson::Document doc;
    doc.Parse(all.back().content.c_str());
    return doc["snaps"]["acc"]["account"]["close_profit"].GetDouble();
  }
};

TEST_F(CloseByLotTest, TodaysLotsCloseAgainstTheirOwnOpenPrices) {
  Trade(kCu, Direction::kBuy, Offset::kOpen, 70200, 1);
  Trade(kCu, Direction::kBuy, Offset::kOpen, 70180, 2);
  Trade(kCu, Direction::kSell, Offset::kCloseToday, 70170, 2);
  // (70170 - 70200) x 5 + (70170 - 70180) x 5, not 2 lots against the average.
  const SimPosition* p = book_->FindPosition(kCu);
  EXPECT_DOUBLE_EQ(book_->account().close_profit, -200);
  EXPECT_DOUBLE_EQ(p->close_profit_long, -200);
  // The lot left is the second lot's: held at 70180.
  EXPECT_EQ(p->long_side.today, 1);
  EXPECT_DOUBLE_EQ(p->open_price_long, 70180);
  EXPECT_DOUBLE_EQ(p->float_profit_long, -50);
  EXPECT_DOUBLE_EQ(p->margin_long, 35090);
  ExpectIdentities();

  market_.QuoteOf(kCu).settlement = 70100;
  sim_.Settle(kNow, now_);
  EXPECT_DOUBLE_EQ(SnapshotCloseProfit(), -200);
}

TEST_F(CloseByLotTest, HistoryLotsCloseAgainstTheSettlementFirst) {
  // Day 1: two lots at different prices, both marked at the settlement 3010.
  Trade(kM, Direction::kBuy, Offset::kOpen, 3001, 1);
  Trade(kM, Direction::kBuy, Offset::kOpen, 2995, 1);
  market_.QuoteOf(kM).settlement = 3010;
  sim_.Settle(kNow, now_);
  const SimPosition* p = book_->FindPosition(kM);
  EXPECT_DOUBLE_EQ(p->open_price_long, 2998);
  EXPECT_DOUBLE_EQ(p->position_price_long, 3010);

  // Day 2: one more lot at 2990; a close at 3000 takes the oldest history
  // lot, against 3010 whatever its open price.
  market_.QuoteOf(kM).settlement = vexa::simulator::kNaN;
  Trade(kM, Direction::kBuy, Offset::kOpen, 2990, 1);
  Trade(kM, Direction::kSell, Offset::kClose, 3000, 1);
  EXPECT_DOUBLE_EQ(book_->account().close_profit, -100);
  // The lot opened at 3001 is gone: the history lot left was opened at 2995.
  EXPECT_EQ(p->long_side.his, 1);
  EXPECT_DOUBLE_EQ(p->open_price_long, (2995 + 2990) / 2.0);
  EXPECT_DOUBLE_EQ(p->position_price_long, (3010 + 2990) / 2.0);

  // Two more: the last history lot (against 3010), then today's (against 2990).
  Trade(kM, Direction::kSell, Offset::kClose, 3000, 2);
  EXPECT_DOUBLE_EQ(book_->account().close_profit, -100 - 100 + 100);
  EXPECT_DOUBLE_EQ(p->position_profit_long, 0);
  EXPECT_EQ(p->VolumeLong(), 0);
  EXPECT_DOUBLE_EQ(book_->account().margin, 0);
  ExpectIdentities();
  market_.QuoteOf(kM).settlement = 3000;
  sim_.Settle(kNow + 86400000000000, now_);
  EXPECT_DOUBLE_EQ(SnapshotCloseProfit(), -100);
}

TEST_F(CloseByLotTest, ShortLotsCloseFirstInFirstOut) {
  Trade(kCu, Direction::kSell, Offset::kOpen, 70000, 1);
  Trade(kCu, Direction::kSell, Offset::kOpen, 70100, 1);
  Trade(kCu, Direction::kBuy, Offset::kCloseToday, 70050, 1);
  // The first short at 70000 is closed: (70000 - 70050) x 5.
  const SimPosition* p = book_->FindPosition(kCu);
  EXPECT_DOUBLE_EQ(p->close_profit_short, -250);
  EXPECT_DOUBLE_EQ(p->open_price_short, 70100);
  ExpectIdentities();
}

}  // namespace
}  // namespace simtest
