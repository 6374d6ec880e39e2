// A futures position still open when its contract expires is closed at the
// settlement of the last trading day: a closing trade per side without
// commission, the close profit booked, the margin released and a notice.
// SHFE.cu2601: multiple 5, margin 10%, fee 2; the day before settles at 70,100.
#include <limits>
#include <string>
#include <vector>

#include "simulator/sim_fixture.h"
#include "vexa/simulator/sim_messages.h"

namespace simtest {
namespace {

constexpr int64_t kDay = 86400000000000LL;
// 15:00 local time of the fixture's trading day.
constexpr int64_t kExpiry = kNow + 7 * 3600 * 1000000000LL;

struct ClosingTrade {
  Direction direction;
  int volume;
  double close_profit;
};

struct RecordingSink : SimSink {
  void OnTrade(const SimTrade& t) override { trades.push_back(t); }
  void OnNotice(const std::string& text, int64_t /*at*/) override { notices.push_back(text); }
  std::vector<SimTrade> trades;
  std::vector<std::string> notices;
};

struct ExpiryCase {
  const char* name;
  std::vector<Order> yesterday;  // filled, then settled at 70,100
  std::vector<Order> today;
  int64_t expire_datetime;
  bool late;  // the day settled after it ended (an account restored later)
  std::vector<ClosingTrade> closes;
  double close_profit;
  double margin;
  double balance;
};

class FuturesExpiryTest : public SimFixture, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(FuturesExpiryTest, ClosesAtTheSettlementOfTheLastDay) {
  const ExpiryCase& c = GetParam();
  market_.InstrumentOf("SHFE", "cu2601").expire_datetime = c.expire_datetime;
  for (const Order& o : c.yesterday) ASSERT_EQ(Place(o).error, nullptr);
  market_.QuoteOf(kCu).settlement = 70100;
  sim_.Settle(kNow - kDay, now_);
  SimQuote& quote = market_.QuoteOf(kCu);
  quote.settlement = vexa::simulator::kNaN;
  quote.pre_settlement = 70100;
  for (const Order& o : c.today) ASSERT_EQ(Place(o).error, nullptr);
  RecordingSink before;
  book_->Drain(before);

  quote.settlement = 70500;
  const SimAccountState day = book_->Settle(kNow, now_, c.late);
  RecordingSink sink;
  book_->Drain(sink);
  ASSERT_EQ(sink.trades.size(), c.closes.size());
  for (size_t i = 0; i < c.closes.size(); ++i) {
    SCOPED_TRACE(i);
    const SimTrade& t = sink.trades[i];
    EXPECT_EQ(t.Symbol(), kCu);
    EXPECT_EQ(t.direction, c.closes[i].direction);
    EXPECT_EQ(t.offset, Offset::kClose);
    EXPECT_EQ(t.volume, c.closes[i].volume);
    EXPECT_DOUBLE_EQ(t.price, 70500);
    EXPECT_DOUBLE_EQ(t.close_profit, c.closes[i].close_profit);
    EXPECT_DOUBLE_EQ(t.commission, 0);
    EXPECT_EQ(t.trade_date_time, kExpiry);
    EXPECT_EQ(t.order_id, "");
  }
  // The history keeps them for the report's matching.
  int history_trades = 0;
  history_.VisitRecords(kExpiry, kExpiry,
                        [&](const auto& r) { history_trades += r.trade != nullptr; });
  EXPECT_EQ(history_trades, static_cast<int>(c.closes.size()));
  const std::vector<std::string> notices =
      c.closes.empty()
          ? std::vector<std::string>{}
          : std::vector<std::string>{std::string(kCu) + " " + msg::kFutureSettledAtExpiry};
  EXPECT_EQ(sink.notices, notices);

  EXPECT_DOUBLE_EQ(day.close_profit, c.close_profit);
  EXPECT_DOUBLE_EQ(day.margin, c.margin);
  EXPECT_DOUBLE_EQ(day.balance, c.balance);
  EXPECT_DOUBLE_EQ(day.available, c.balance - c.margin);
  if (!c.closes.empty()) {
    const SimPosition* p = book_->FindPosition(kCu);
    EXPECT_EQ(p->VolumeLong() + p->VolumeShort(), 0);
    EXPECT_DOUBLE_EQ(p->float_profit_long + p->float_profit_short, 0);
  }
  // The next day starts from that balance, nothing left locked.
  const SimAccountState& next = book_->account();
  EXPECT_DOUBLE_EQ(next.pre_balance, c.balance);
  EXPECT_DOUBLE_EQ(next.close_profit, 0);
  EXPECT_DOUBLE_EQ(next.margin, c.margin);
  ExpectIdentities();
}

const Order kBuy2{kCu, Direction::kBuy, Offset::kOpen, 70010, 2};      // fills at 70,010
const Order kSell1{kCu, Direction::kSell, Offset::kOpen, 69990, 1};    // fills at 69,990
constexpr double kYesterday = 10000000 - 4 + (70100 - 70010) * 5 * 2;  // 10,000,896

INSTANTIATE_TEST_SUITE_P(
    Expiry, FuturesExpiryTest,
    ::testing::Values(
        // Held overnight: closed against yesterday's settlement, 400 x 5 x 2.
        ExpiryCase{"long_held_overnight",
                   {kBuy2},
                   {},
                   kExpiry,
                   false,
                   {{Direction::kSell, 2, 4000}},
                   4000,
                   0,
                   kYesterday + 4000},
        // Opened today: closed against its own open price, -510 x 5 less the fee.
        ExpiryCase{"short_opened_today",
                   {},
                   {kSell1},
                   kExpiry,
                   false,
                   {{Direction::kBuy, 1, -2550}},
                   -2550,
                   0,
                   10000000 - 2 - 2550},
        // Both sides: one closing trade each, the long side first.
        ExpiryCase{"both_sides",
                   {kBuy2},
                   {kSell1},
                   kExpiry,
                   false,
                   {{Direction::kSell, 2, 4000}, {Direction::kBuy, 1, -2550}},
                   1450,
                   0,
                   kYesterday - 2 + 1450},
        // Settled late, an expired contract closes at its final settlement,
        // not at the previous one the other positions are marked at.
        ExpiryCase{"settled_late",
                   {kBuy2},
                   {},
                   kExpiry,
                   true,
                   {{Direction::kSell, 2, 4000}},
                   4000,
                   0,
                   kYesterday + 4000},
        // Expiring the next day: still open, marked and margined at 70,500.
        ExpiryCase{"expires_the_next_day",
                   {kBuy2},
                   {},
                   kExpiry + kDay,
                   false,
                   {},
                   0,
                   70500 * 5 * 0.1 * 2,
                   kYesterday + 4000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
