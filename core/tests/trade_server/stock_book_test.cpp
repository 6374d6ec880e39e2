// The trade server's securities book on its own: the price rules and the
// sessions an order meets, which quotes it may trade against, restoring a
// journal's orders, and the numbering of the orders that come without an id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "market_hours.h"
#include "vexa/base/civil_date.h"
#include "vexa/market/product_table.h"
#include "vexa/market/trading_calendar.h"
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
  // 100 shares at 2,180.21 and the fee of 0.03% of it (65.4063), to the fen.
  EXPECT_DOUBLE_EQ(book.account().available, StockBook::kOpeningCash - 218021 - 65.41);
}

// A local (UTC+8) time of day `day`.
int64_t LocalTime(int32_t day, int hour, int minute, int second, int millisecond = 0) {
  return LocalMidnight(day) + ((hour * 60LL + minute) * 60 + second) * kNanoPerSecond +
         millisecond * 1'000'000LL;
}

// A quote of SSE.600036 (sessions 09:30-11:30 and 13:00-15:00) at `datetime`.
md::Instrument BankQuote(int64_t datetime, double ask) {
  auto info = std::make_shared<md::InstrumentInfo>();
  info->exchange_id = "SSE";
  info->price_tick = 0.01;
  info->trading_time.day = {{"09:30:00", "11:30:00"}, {"13:00:00", "15:00:00"}};
  md::Instrument ins;
  ins.symbol = "SSE.600036";
  ins.instrument_id = "600036";
  ins.info = info;
  ins.datetime = datetime;
  ins.bid_price[0] = ask - 0.01;
  ins.ask_price[0] = ask;
  ins.last_price = ask;
  ins.lower_limit = 40.0;
  ins.upper_limit = 49.0;
  return ins;
}

MarketHours Hours() {
  return MarketHours(std::make_shared<const market::TradingCalendar>());
}

// The books trade against a quote only inside a session of a trading day,
// and only against a quote of that session: the last quote of the session
// before stays in the store until the first one of the new session comes.
TEST(MarketHoursTest, TradesOnlyAgainstAQuoteOfTheCurrentSession) {
  // 2025-06-10 and 2025-06-11 (Tuesday, Wednesday), 2025-06-13 (Friday),
  // 2025-06-14 (Saturday) and 2025-10-01 (a holiday, a Wednesday).
  constexpr int32_t kTuesday = kToday - 1;
  constexpr int32_t kFriday = kToday + 2;
  constexpr int32_t kSaturday = kToday + 3;
  constexpr int32_t kHoliday = kToday + 112;
  struct Case {
    const char* name;
    int64_t now;
    int64_t quote;
    bool trades;
  };
  const Case cases[] = {
      {"inside the session", LocalTime(kToday, 10, 0, 0), LocalTime(kToday, 9, 59, 59, 500), true},
      {"before the open", LocalTime(kToday, 9, 29, 55), LocalTime(kTuesday, 14, 59, 59, 500),
       false},
      {"just after the open, the close of the day before", LocalTime(kToday, 9, 30, 0, 200),
       LocalTime(kTuesday, 14, 59, 59, 500), false},
      {"just after the open, its first quote", LocalTime(kToday, 9, 30, 0, 200),
       LocalTime(kToday, 9, 30, 0), true},
      {"lunch break", LocalTime(kToday, 12, 0, 0), LocalTime(kToday, 11, 29, 59, 500), false},
      {"just after 13:00, the last quote before the break", LocalTime(kToday, 13, 0, 0, 200),
       LocalTime(kToday, 11, 29, 59, 500), false},
      {"just after 13:00, its first quote", LocalTime(kToday, 13, 0, 1),
       LocalTime(kToday, 13, 0, 0), true},
      {"Saturday 10:00, the close of Friday", LocalTime(kSaturday, 10, 0, 0),
       LocalTime(kFriday, 14, 59, 59, 500), false},
      {"Saturday 10:00, a quote of that time", LocalTime(kSaturday, 10, 0, 0),
       LocalTime(kSaturday, 9, 59, 59), false},
      {"holiday 10:00", LocalTime(kHoliday, 10, 0, 0), LocalTime(kHoliday, 9, 59, 59), false},
  };
  MarketHours hours = Hours();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hours.Trades("SSE.600036", BankQuote(c.quote, 44.1), c.now), c.trades);
  }
}

// An order placed before the open rests through the close of the day
// before, still in the store after the open, and trades at the ask of the
// first quote of the session; an order placed just after the open, before
// that quote, rests as well.
TEST(MarketHoursTest, OrderRestsThenTradesOnTheFirstQuoteOfTheSession) {
  const int64_t close = LocalTime(kToday - 1, 14, 59, 59, 500);
  const int64_t first = LocalTime(kToday, 9, 30, 0);
  MarketHours hours = Hours();
  StockBook book("amy-sim-securities");
  auto quote_at = [&hours](const md::Instrument& ins, int64_t now) {
    return StockQuote{.bid = ins.bid_price[0],
                      .ask = ins.ask_price[0],
                      .last = ins.last_price,
                      .lower_limit = ins.lower_limit,
                      .upper_limit = ins.upper_limit,
                      .price_tick = ins.PriceTick(),
                      .trading = hours.Trades("SSE.600036", ins, now)};
  };
  const md::Instrument stale = BankQuote(close, 44.1);
  const int64_t before_open = LocalTime(kToday, 9, 29, 55);
  StockQuote now_quote = quote_at(stale, before_open);
  security::InsertOrder early = Buy("early", 45.0);
  ASSERT_EQ(book.Insert(early, &now_quote, before_open), nullptr);
  const int64_t after_open = LocalTime(kToday, 9, 30, 0, 200);
  book.OnQuote("SSE.600036", quote_at(stale, after_open), after_open);
  now_quote = quote_at(stale, after_open);
  security::InsertOrder late = Buy("late", 45.0);
  ASSERT_EQ(book.Insert(late, &now_quote, after_open), nullptr);
  remote::RecordBatch changed = book.Drain();
  EXPECT_TRUE(changed.securities_trades.empty());
  ASSERT_EQ(changed.securities_orders.size(), 2u);
  for (const security::Order& o : changed.securities_orders) {
    EXPECT_EQ(o.status, security::OrderStatus::kAlive) << o.order_id;
  }

  const int64_t applied = LocalTime(kToday, 9, 30, 0, 600);
  book.OnQuote("SSE.600036", quote_at(BankQuote(first, 44.3), applied), applied);
  changed = book.Drain();
  ASSERT_EQ(changed.securities_trades.size(), 2u);
  for (const security::Trade& t : changed.securities_trades) {
    EXPECT_EQ(t.price, 44.3) << t.order_id;
    EXPECT_EQ(t.trade_date_time, applied) << t.order_id;
  }
}

// Before the open the store shows the close of the day before with its
// limits (40.00 and 49.00 here); an order placed then is held to the limits
// of its own session (40.50 and 49.50), which come with its first quote.
TEST(MarketHoursTest, AnOrderPlacedBeforeTheOpenMeetsTheLimitsOfItsSession) {
  struct Case {
    double limit_price;
    security::OrderStatus status;  // after the first quote of the session
    const char* status_msg;
  };
  const Case cases[] = {
      {49.3, security::OrderStatus::kFinished, remote::msg::kStockFilled},  // above 49.00
      {40.5, security::OrderStatus::kAlive, ""},                            // today's lower limit
      {40.2, security::OrderStatus::kFinished, simulator::msg::kPriceOutOfLimit},
      {49.55, security::OrderStatus::kFinished, simulator::msg::kPriceOutOfLimit},
  };
  MarketHours hours = Hours();
  const int64_t before_open = LocalTime(kToday, 9, 29, 40);
  const md::Instrument close = BankQuote(LocalTime(kToday - 1, 14, 59, 59, 500), 44.9);
  const StockQuote stale{.bid = 44.89,
                         .ask = 44.9,
                         .last = 44.9,
                         .lower_limit = close.lower_limit,
                         .upper_limit = close.upper_limit,
                         .price_tick = 0.01,
                         .trading = hours.Trades("SSE.600036", close, before_open)};
  ASSERT_FALSE(stale.trading);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit_price);
    StockBook book("amy-sim-securities");
    security::InsertOrder order = Buy("early", c.limit_price);
    ASSERT_EQ(book.Insert(order, &stale, before_open), nullptr);
    const int64_t open = LocalTime(kToday, 9, 30, 0, 500);
    book.OnQuote("SSE.600036",
                 {.bid = 44.99,
                  .ask = 45.0,
                  .last = 45.0,
                  .lower_limit = 40.5,
                  .upper_limit = 49.5,
                  .price_tick = 0.01,
                  .trading = true},
                 open);
    const security::Order o = book.Drain().securities_orders.back();
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.status_msg, c.status_msg);
    // A refused order holds no cash back.
    if (c.status_msg != remote::msg::kStockFilled) {
      EXPECT_DOUBLE_EQ(book.account().available + book.account().buy_frozen_balance +
                           book.account().buy_frozen_fee,
                       StockBook::kOpeningCash);
    }
    if (c.status == security::OrderStatus::kAlive) {
      EXPECT_DOUBLE_EQ(book.account().buy_frozen_balance, 4050);
    } else {
      EXPECT_DOUBLE_EQ(book.account().buy_frozen_balance, 0);
    }
  }
}

// The trading day ends at 15:30 (every exchange has closed), on the next
// trading day for an instant after that or on a day without trading.
TEST(MarketHoursTest, TheTradingDayEndsAt1530OfATradingDay) {
  constexpr int32_t kFriday = kToday + 2;
  constexpr int32_t kMonday = kToday + 5;
  constexpr int32_t kHoliday = kToday + 112;  // 2025-10-01, the holidays to 10-08
  struct Case {
    const char* name;
    int64_t now;
    int64_t end;
  };
  const Case cases[] = {
      {"in the session", LocalTime(kToday, 10, 0, 0), LocalTime(kToday, 15, 30, 0)},
      {"after the close", LocalTime(kToday, 15, 10, 0), LocalTime(kToday, 15, 30, 0)},
      {"at 15:30", LocalTime(kToday, 15, 30, 0), LocalTime(kToday + 1, 15, 30, 0)},
      {"Friday evening", LocalTime(kFriday, 20, 0, 0), LocalTime(kMonday, 15, 30, 0)},
      {"Saturday", LocalTime(kFriday + 1, 10, 0, 0), LocalTime(kMonday, 15, 30, 0)},
      {"a holiday", LocalTime(kHoliday, 10, 0, 0), LocalTime(kHoliday + 8, 15, 30, 0)},
  };
  // The exchange calendar of the package data, whose holidays run to 10-08.
  const MarketHours hours(std::make_shared<const market::TradingCalendar>(
      market::LoadProductTable(LUMAK2_SOURCE_DIR "/python/lumak2/data")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hours.TradingDayEnd(c.now), c.end);
  }
}

// A day order still alive when its trading day ends, ends, and frees what
// it held back; one placed after the end waits for its own day.
TEST(StockBookTest, DayOrdersEndWithTheirTradingDay) {
  StockBook book("amy-sim-securities");
  const StockQuote quote = Quote(2166.49, 2166.5, false);
  const int64_t day_end = LocalTime(kToday, 15, 30, 0);
  security::InsertOrder today = StockOrder(security::PriceType::kLimit, 2000);
  ASSERT_EQ(book.Insert(today, &quote, LocalTime(kToday, 14, 0, 0)), nullptr);
  security::InsertOrder tomorrow = StockOrder(security::PriceType::kLimit, 2001);
  ASSERT_EQ(book.Insert(tomorrow, &quote, day_end + 1), nullptr);
  book.Drain();
  book.EndDayOrders(day_end);
  const remote::RecordBatch changed = book.Drain();
  ASSERT_EQ(changed.securities_orders.size(), 1u);
  EXPECT_EQ(changed.securities_orders[0].order_id, today.order_id);
  EXPECT_EQ(changed.securities_orders[0].status, security::OrderStatus::kFinished);
  EXPECT_EQ(changed.securities_orders[0].status_msg, "交易日结束, 当日委托已撤销");
  // What the later order holds back: 200,100.00 and its fee 60.03.
  EXPECT_DOUBLE_EQ(book.account().buy_frozen_balance, 200100);
  EXPECT_DOUBLE_EQ(book.account().available, StockBook::kOpeningCash - 200100 - 60.03);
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
      EXPECT_STREQ(book.Insert(again, &quote, kNow), simulator::msg::kDuplicateOrderId) << id;
    }
    security::InsertOrder unnamed = Buy("", 39.0);
    ASSERT_EQ(book.Insert(unnamed, &quote, kNow), nullptr);
    EXPECT_EQ(unnamed.order_id, c.next_id);
  }
}

}  // namespace
}  // namespace vexa::trade_server
