// The figures of a securities account and its positions over three trading
// days, each number worked out by hand: a buy on the first day, the journal
// restored onto the second where a quote revalues the holding and part of it
// is sold, and the day rolled at midnight onto the third.
#include <gtest/gtest.h>

#include <string>

#include "vexa/base/civil_date.h"
#include "vexa/remote/remote_messages.h"
#include "vexa/trade_server/stock_book.h"

namespace vexa::trade_server {
namespace {

// The user key of every book and order below; the day-2 book is built under the same key so that
// Restore takes up the day-1 records from the journal.
constexpr const char* kAccount = "amy-sim-securities";
constexpr const char* kBank = "SSE.600036";
// Days are whole numbers, so kDay1 + 1 and kDay1 + 2 are the second and third days; the position's
// create_date check below expects this one to print as 20250611.
constexpr int32_t kDay1 = 20250;  // 2025-06-11
// Every account figure below assumes this is 10,000,000.00; for example, day 1's available
// 9,954,856.46 is this less the holding's cost of 45,143.54.
constexpr double kCash = StockBook::kOpeningCash;

// The 10LL keeps the product in 64 bits, because 36,000 seconds in nanoseconds is far beyond 32
// bits.
int64_t TenOClock(int32_t day) {
  return LocalMidnight(day) + 10LL * 3600 * kNanoPerSecond;
}

// Limits of 40–50 and a tick of 0.01 keep every price in the test valid, and trading is always on,
// so orders trade at once: buys at the ask, sales at the bid. Holdings are valued at last.
StockQuote BankQuote(double bid, double ask, double last) {
  return {.bid = bid,
          .ask = ask,
          .last = last,
          .lower_limit = 40.0,
          .upper_limit = 50.0,
          .price_tick = 0.01,
          .trading = true};
}

// The order id is left empty, so the book gives each order its own number.
security::InsertOrder Order(security::Direction direction, security::PriceType type,
                            double limit_price, int32_t volume) {
  security::InsertOrder c(kAccount);
  c.exchange_id = "SSE";
  c.instrument_id = "600036";
  c.direction = direction;
  c.price_type = type;
  c.limit_price = limit_price;
  c.volume = volume;
  return c;
}

// Every record the book changed so far, the latest of each key last: what
// the journal holds.
void Keep(remote::RecordBatch& journal, StockBook& book) {
  // Drain hands over only the records changed since the previous drain, so Keep must follow each
  // step for the journal to hold the whole history.
  journal.Append(book.Drain());
}

// The last position record is the newest, because Keep appends in order. The returned reference
// points into the vector, so a later Keep, which may grow the vector, can leave it dangling.
const security::Position& Position(const remote::RecordBatch& changed) {
  EXPECT_FALSE(changed.securities_positions.empty());
  return changed.securities_positions.back();
}

// The designated initializers below must name these fields in this order.
struct PositionFigures {
  int32_t volume_his, volume, buy_volume_his;
  double buy_balance_his, buy_fee_his, sell_balance_his, sell_fee_his;
  double cost_his, cost, market_value_his, market_value;
  double float_profit_today, real_profit_today, profit_today, hold_profit;
  double real_profit_total, real_profit_total_his, profit_total;
};

// Volumes are compared exactly and the two costs to within 1e-9, while every other figure is
// compared to a few units in the last place.
void ExpectPosition(const security::Position& p, const PositionFigures& f) {
  EXPECT_EQ(p.volume_his, f.volume_his);
  EXPECT_EQ(p.volume, f.volume);
  EXPECT_EQ(p.buy_volume_his, f.buy_volume_his);
  EXPECT_DOUBLE_EQ(p.buy_balance_his, f.buy_balance_his);
  EXPECT_DOUBLE_EQ(p.buy_fee_his, f.buy_fee_his);
  EXPECT_DOUBLE_EQ(p.sell_balance_his, f.sell_balance_his);
  EXPECT_DOUBLE_EQ(p.sell_fee_his, f.sell_fee_his);
  EXPECT_NEAR(p.cost_his, f.cost_his, 1e-9);
  EXPECT_NEAR(p.cost, f.cost, 1e-9);
  EXPECT_DOUBLE_EQ(p.market_value_his, f.market_value_his);
  EXPECT_DOUBLE_EQ(p.market_value, f.market_value);
  EXPECT_DOUBLE_EQ(p.float_profit_today, f.float_profit_today);
  EXPECT_DOUBLE_EQ(p.real_profit_today, f.real_profit_today);
  EXPECT_DOUBLE_EQ(p.profit_today, f.profit_today);
  EXPECT_DOUBLE_EQ(p.hold_profit, f.hold_profit);
  EXPECT_DOUBLE_EQ(p.real_profit_total, f.real_profit_total);
  EXPECT_DOUBLE_EQ(p.real_profit_total_his, f.real_profit_total_his);
  EXPECT_DOUBLE_EQ(p.profit_total, f.profit_total);
}

struct AccountFigures {
  double available, available_his, deposit, drawable, market_value, asset, asset_his, cost;
  double hold_profit, float_profit_today, real_profit_today, profit_today;
};

// profit_rate_today is not in AccountFigures; it is checked as profit_today over asset_his, so
// each expectation needs a nonzero asset_his.
void ExpectAccount(const security::Account& a, const AccountFigures& f) {
  EXPECT_DOUBLE_EQ(a.available, f.available);
  EXPECT_DOUBLE_EQ(a.available_his, f.available_his);
  EXPECT_DOUBLE_EQ(a.deposit, f.deposit);
  EXPECT_DOUBLE_EQ(a.drawable, f.drawable);
  EXPECT_DOUBLE_EQ(a.market_value, f.market_value);
  EXPECT_DOUBLE_EQ(a.asset, f.asset);
  EXPECT_DOUBLE_EQ(a.asset_his, f.asset_his);
  EXPECT_DOUBLE_EQ(a.cost, f.cost);
  EXPECT_DOUBLE_EQ(a.hold_profit, f.hold_profit);
  EXPECT_DOUBLE_EQ(a.float_profit_today, f.float_profit_today);
  EXPECT_DOUBLE_EQ(a.real_profit_today, f.real_profit_today);
  EXPECT_DOUBLE_EQ(a.profit_today, f.profit_today);
  EXPECT_DOUBLE_EQ(a.profit_rate_today, f.profit_today / f.asset_his);
}

TEST(StockFiguresTest, ThreeTradingDaysByHand) {
  // The journal gathers every day's records in order, and the day-2 book is restored from it.
  remote::RecordBatch journal;
  // Day 1: 1,000 shares at the ask 45.13: 45,130.00 and a fee of 13.539,
  // taken to the fen: 13.54; the holding cost 45,143.54. The last price
  // 45.12 values it at 45,120.00: -23.54 on the day and held.
  StockBook day1(kAccount);
  const int64_t t1 = TenOClock(kDay1);
  StockQuote quote = BankQuote(45.12, 45.13, 45.13);
  security::InsertOrder buy =
      Order(security::Direction::kBuy, security::PriceType::kLimit, 45.13, 1000);
  // The limit of 45.13 meets the ask, so the order fills at once: 1,000 × 45.13 = 45,130.00, with
  // a fee of 0.03% = 13.539, which rounds to 13.54.
  ASSERT_EQ(day1.Insert(buy, &quote, t1), nullptr);
  // Bought today: sold from tomorrow on.
  security::InsertOrder early_sale =
      Order(security::Direction::kSell, security::PriceType::kAny, 0, 100);
  // Shares bought today cannot be sold until the next day (T+1), so even 100 of the 1,000 are
  // refused.
  EXPECT_STREQ(day1.Insert(early_sale, &quote, t1), remote::msg::kStockNoShares);
  day1.OnQuote(kBank, BankQuote(45.11, 45.12, 45.12), t1 + 1);
  Keep(journal, day1);
  // p1 is read only before the next Keep, which may move the vector it refers to.
  const security::Position& p1 = Position(journal);
  EXPECT_EQ(p1.create_date, "20250611");
  EXPECT_DOUBLE_EQ(journal.securities_trades.at(0).fee, 13.54);
  ExpectPosition(p1, {.volume_his = 0,
                      .volume = 1000,
                      .buy_volume_his = 0,
                      .buy_balance_his = 0,
                      .buy_fee_his = 0,
                      .sell_balance_his = 0,
                      .sell_fee_his = 0,
                      .cost_his = 0,
                      .cost = 45143.54,
                      .market_value_his = 0,
                      .market_value = 45120,
                      .float_profit_today = -23.54,
                      .real_profit_today = 0,
                      .profit_today = -23.54,
                      .hold_profit = -23.54,
                      .real_profit_total = 0,
                      .real_profit_total_his = 0,
                      .profit_total = -23.54});
  // A position's daily rate divides by its cost, whereas the account's divides by asset_his.
  EXPECT_DOUBLE_EQ(p1.profit_rate_today, -23.54 / 45143.54);
  // Asset is available plus market value: 9,954,856.46 + 45,120.00 = 9,999,976.46.
  ExpectAccount(day1.account(), {.available = 9954856.46,
                                 .available_his = kCash,
                                 .deposit = kCash,
                                 .drawable = 9954856.46,
                                 .market_value = 45120,
                                 .asset = 9999976.46,
                                 .asset_his = kCash,
                                 .cost = 45143.54,
                                 .hold_profit = -23.54,
                                 .float_profit_today = -23.54,
                                 .real_profit_today = 0,
                                 .profit_today = -23.54});

  // Day 2, the journal restored: the day's close (45.12) starts the day.
  // A quote of 45.36 and a sale of 300 at the bid 45.35: 13,605.00 less the
  // least fee 5.00, against 300/1,000 of the cost (13,543.062, taken to
  // the fen: 13,543.06): 56.94 realised. The 700 left at the last price
  // 45.36: 31,752.00 against the rest of the cost, 31,600.48.
  StockBook day2(kAccount);
  // Restoring under the next day's number starts that day from the journal's end state. The "his"
  // figures take yesterday's closing values, today's profits start at zero, and deposit is zero.
  day2.Restore(journal, kDay1 + 1);
  // The restored records are appended too, so Position and the journal stay current.
  Keep(journal, day2);
  ExpectAccount(day2.account(), {.available = 9954856.46,
                                 .available_his = 9954856.46,
                                 .deposit = 0,
                                 .drawable = 9954856.46,
                                 .market_value = 45120,
                                 .asset = 9999976.46,
                                 .asset_his = 9999976.46,
                                 .cost = 45143.54,
                                 .hold_profit = -23.54,
                                 .float_profit_today = 0,
                                 .real_profit_today = 0,
                                 .profit_today = 0});
  const int64_t t2 = TenOClock(kDay1 + 1);
  quote = BankQuote(45.35, 45.36, 45.36);
  day2.OnQuote(kBank, quote, t2);
  EXPECT_DOUBLE_EQ(day2.account().profit_today, 240);  // 1,000 x (45.36 - 45.12)
  // More than held: not a matter of T+1.
  security::InsertOrder oversold =
      Order(security::Direction::kSell, security::PriceType::kAny, 0, 1500);
  // Selling more than is held at all gets kStockNotHeld, a different refusal from the same-day
  // kStockNoShares above.
  EXPECT_STREQ(day2.Insert(oversold, &quote, t2), remote::msg::kStockNotHeld);
  security::InsertOrder sell = Order(security::Direction::kSell, security::PriceType::kAny, 0, 300);
  // 300 shares at the bid 45.35 come to 13,605.00; 0.03% is only 4.0815, so the minimum fee of
  // 5.00 applies. The day's profit is 300 × (45.35 − 45.12) − 5 + 700 × (45.36 − 45.12) = 69 − 5 +
  // 168 = 232, of which 56.94 is realised and 175.06 is floating.
  ASSERT_EQ(day2.Insert(sell, &quote, t2 + 1), nullptr);
  Keep(journal, day2);
  // hold_profit is 31,752.00 − 31,600.48 = 151.52, and profit_total adds the 56.94 realised:
  // 208.46.
  ExpectPosition(Position(journal), {.volume_his = 1000,
                                     .volume = 700,
                                     .buy_volume_his = 1000,
                                     .buy_balance_his = 45130,
                                     .buy_fee_his = 13.54,
                                     .sell_balance_his = 0,
                                     .sell_fee_his = 0,
                                     .cost_his = 45143.54,
                                     .cost = 31600.48,
                                     .market_value_his = 45120,
                                     .market_value = 31752,
                                     .float_profit_today = 175.06,
                                     .real_profit_today = 56.94,
                                     .profit_today = 232,
                                     .hold_profit = 151.52,
                                     .real_profit_total = 56.94,
                                     .real_profit_total_his = 0,
                                     .profit_total = 208.46});
  // The sale's 13,600.00 buys again at once, and is drawn from tomorrow.
  ExpectAccount(day2.account(), {.available = 9968456.46,
                                 .available_his = 9954856.46,
                                 .deposit = 0,
                                 .drawable = 9954856.46,
                                 .market_value = 31752,
                                 .asset = 10000208.46,
                                 .asset_his = 9999976.46,
                                 .cost = 31600.48,
                                 .hold_profit = 151.52,
                                 .float_profit_today = 175.06,
                                 .real_profit_today = 56.94,
                                 .profit_today = 232});

  // Day 3, rolled at midnight on a running book: the realised profit joins
  // the total, the sale joins the earlier days', the proceeds may be drawn.
  day2.RollDay();
  // Records changed by RollDay are appended here, so the journal reflects the rolled day.
  Keep(journal, day2);
  // The roll moves today's figures into the "his" fields (cost, market value, the sale's 13,605.00
  // and 5.00 fee, the realised 56.94) and sets today's profits back to zero.
  ExpectPosition(Position(journal), {.volume_his = 700,
                                     .volume = 700,
                                     .buy_volume_his = 1000,
                                     .buy_balance_his = 45130,
                                     .buy_fee_his = 13.54,
                                     .sell_balance_his = 13605,
                                     .sell_fee_his = 5,
                                     .cost_his = 31600.48,
                                     .cost = 31600.48,
                                     .market_value_his = 31752,
                                     .market_value = 31752,
                                     .float_profit_today = 0,
                                     .real_profit_today = 0,
                                     .profit_today = 0,
                                     .hold_profit = 151.52,
                                     .real_profit_total = 56.94,
                                     .real_profit_total_his = 56.94,
                                     .profit_total = 208.46});
  // sell_volume_his is not among the PositionFigures fields, so it is checked here on its own.
  EXPECT_EQ(Position(journal).sell_volume_his, 300);
  // drawable now includes the 13,600.00 of proceeds that was held back on day 2.
  ExpectAccount(day2.account(), {.available = 9968456.46,
                                 .available_his = 9968456.46,
                                 .deposit = 0,
                                 .drawable = 9968456.46,
                                 .market_value = 31752,
                                 .asset = 10000208.46,
                                 .asset_his = 10000208.46,
                                 .cost = 31600.48,
                                 .hold_profit = 151.52,
                                 .float_profit_today = 0,
                                 .real_profit_today = 0,
                                 .profit_today = 0});
  // A fall to 45.00: 700 x -0.36 = -252.00 on the day.
  day2.OnQuote(kBank, BankQuote(44.99, 45.0, 45.0), TenOClock(kDay1 + 2));
  // The 700 shares revalued at 45.00 give 31,500.00, so asset is 9,968,456.46 + 31,500.00 =
  // 9,999,956.46.
  EXPECT_DOUBLE_EQ(day2.account().profit_today, -252);
  EXPECT_DOUBLE_EQ(day2.account().asset, 9999956.46);
}

// Fees are 0.03 % of the amount, at least 5.00, taken to the fen (a half
// fen up).
TEST(StockFiguresTest, FeesToTheFen) {
  struct Case {
    double amount, fee;
  };
  // Worked cases: 216,650 × 0.03% = 64.995, rounded half up to 65.00; 218,021 gives 65.4063, which
  // rounds to 65.41; and 16,666.66 gives 4.999998, which is below the minimum and so becomes 5.00.
  const Case cases[] = {{13605, 5}, {45130, 13.54}, {216650, 65}, {218021, 65.41}, {16666.66, 5}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(StockBook::Fee(c.amount), c.fee) << c.amount;
  }
}

}  // namespace
}  // namespace vexa::trade_server
