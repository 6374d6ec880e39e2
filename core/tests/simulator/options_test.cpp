// Options in the simulator: premium paid and received, a writer's margin by
// the exchange rule, refusal for lack of funds, daily settlement of market
// value, and exercise or lapse at the last exercise date.
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "vexa/simulator/sim_messages.h"

namespace simtest {
namespace {

// Options on kCu (tick 1, multiple 5, the futures margin rate 10 %, fee 5).
inline constexpr const char* kCall = "SHFE.cu2601C70000";
inline constexpr const char* kFarCall = "SHFE.cu2601C80000";
inline constexpr const char* kPut = "SHFE.cu2601P68000";
// A stock-index option settled in cash (multiple 100, fee 15).
inline constexpr const char* kIoCall = "CFFEX.IO2601-C4000";
inline constexpr const char* kIndex = "SSE.000300";
// 15:00 local time of the fixture's trading day: the last exercise date.
inline constexpr int64_t kExpiry = kNow + 7 * 3600 * 1000000000LL;

SimInstrument OptionOf(const std::string& symbol, OptionClass kind, double strike,
                       const std::string& underlying, bool into_future) {
  auto dot = symbol.find('.');
  SimInstrument ins{symbol.substr(0, dot), symbol.substr(dot + 1), 1, 5, 0.1, 5, {}};
  ins.option = {kind, strike, underlying, into_future, kExpiry};
  return ins;
}

SimQuote OptionQuote(double last) {
  SimQuote q;
  q.datetime = kNow;
  q.last_price = last;
  q.bid_price1 = last - 10;
  q.ask_price1 = last + 10;
  q.bid_volume1 = 10;
  q.ask_volume1 = 10;
  q.upper_limit = last * 5;
  q.lower_limit = 1;
  q.pre_settlement = last;
  return q;
}

class OptionTest : public SimFixture {
 protected:
  OptionTest() {
    market_.SetInstrument(OptionOf(kCall, OptionClass::kCall, 70000, kCu, true));
    market_.SetInstrument(OptionOf(kFarCall, OptionClass::kCall, 80000, kCu, true));
    market_.SetInstrument(OptionOf(kPut, OptionClass::kPut, 68000, kCu, true));
    SimInstrument io = OptionOf(kIoCall, OptionClass::kCall, 4000, kIndex, false);
    io.price_tick = 0.2;
    io.volume_multiple = 100;
    io.commission = 15;
    market_.SetInstrument(io);
    market_.SetQuote(kCall, OptionQuote(1000));
    market_.SetQuote(kFarCall, OptionQuote(100));
    market_.SetQuote(kPut, OptionQuote(800));
    market_.SetQuote(kIoCall, OptionQuote(120));
    SimQuote index;
    index.last_price = 4100;  // an index has no settlement price
    market_.SetQuote(kIndex, index);
  }

  Order Buy(const char* symbol, double price, int volume = 1) {
    return {symbol, Direction::kBuy, Offset::kOpen, price, volume};
  }
  Order Sell(const char* symbol, double price, int volume = 1) {
    return {symbol, Direction::kSell, Offset::kOpen, price, volume};
  }

  // Ends the fixture's trading day with these settlement prices.
  SimAccountState SettleAt(double cu, double call, double put) {
    market_.QuoteOf(kCu).settlement = cu;
    market_.QuoteOf(kCall).settlement = call;
    market_.QuoteOf(kPut).settlement = put;
    return book_->Settle(kNow, now_);
  }
};

TEST_F(OptionTest, BuyerPaysThePremiumAndHoldsMarketValue) {
  ASSERT_EQ(Place(Buy(kCall, 1010, 2)).error, nullptr);
  const SimAccountState& a = book_->account();
  EXPECT_DOUBLE_EQ(a.premium, -1010 * 5 * 2);
  EXPECT_DOUBLE_EQ(a.commission, 10);
  EXPECT_DOUBLE_EQ(a.market_value, 1000 * 5 * 2);
  EXPECT_DOUBLE_EQ(a.margin, 0);
  EXPECT_DOUBLE_EQ(a.position_profit, 0);
  EXPECT_DOUBLE_EQ(a.balance, 10000000 - 10 - 10100 + 10000);
  EXPECT_DOUBLE_EQ(a.available, a.balance - 10000);
  const SimPosition* p = book_->FindPosition(kCall);
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(p->market_value_long, 10000);
  EXPECT_DOUBLE_EQ(p->float_profit_long, -100);
  EXPECT_DOUBLE_EQ(p->position_profit_long, 0);
  ExpectIdentities();

  // Selling them back receives the premium: only the commissions are lost.
  ASSERT_EQ(Place({kCall, Direction::kSell, Offset::kCloseToday, 990, 2}).error, nullptr);
  EXPECT_DOUBLE_EQ(a.premium, -20 * 5 * 2);
  EXPECT_DOUBLE_EQ(a.market_value, 0);
  EXPECT_DOUBLE_EQ(a.close_profit, 0);
  EXPECT_DOUBLE_EQ(a.balance, 10000000 - 20 - 200);
  ExpectIdentities();
}

// A writer receives the premium and posts the larger of
//   price x 5 + underlying margin - half the out-of-the-money amount
//   price x 5 + half the underlying margin
// with the underlying margin 70,000 (cu's previous settlement) x 5 x 10 % = 35,000.
struct WriterCase {
  const char* symbol;
  double price;   // the bid the sale fills at
  double last;    // the option's last price
  double margin;  // per lot
};

class OptionWriterTest : public OptionTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(OptionWriterTest, ReceivesPremiumAndPostsMargin) {
  const WriterCase& c = GetParam();
  ASSERT_EQ(Place(Sell(c.symbol, c.price, 2)).error, nullptr);
  const SimAccountState& a = book_->account();
  EXPECT_DOUBLE_EQ(a.premium, c.price * 5 * 2);
  EXPECT_DOUBLE_EQ(a.market_value, -c.last * 5 * 2);
  EXPECT_DOUBLE_EQ(a.margin, c.margin * 2);
  EXPECT_DOUBLE_EQ(a.balance, 10000000 - 10 + (c.price - c.last) * 5 * 2);
  EXPECT_DOUBLE_EQ(a.available, a.balance - c.margin * 2 + c.last * 5 * 2);
  EXPECT_DOUBLE_EQ(book_->FindPosition(c.symbol)->market_value_short, c.last * 5 * 2);
  ExpectIdentities();
}

INSTANTIATE_TEST_SUITE_P(Rule, OptionWriterTest,
                         ::testing::Values(
                             // At the money: 990 x 5 + 35,000.
                             WriterCase{kCall, 990, 1000, 4950 + 35000},
                             // 2,000 out of the money: 790 x 5 + 35,000 - 5,000.
                             WriterCase{kPut, 790, 800, 3950 + 30000},
                             // 10,000 out of the money: 90 x 5 + max(35,000 - 25,000, 17,500).
                             WriterCase{kFarCall, 90, 100, 450 + 17500}));

TEST_F(OptionTest, BuyerWithoutFundsForThePremiumIsRefused) {
  // 10,000 in the account: one lot costs 1,010 x 5 + 5 = 5,055, two 10,110.
  ASSERT_EQ(book_->TransferMoney(9990000, false), nullptr);
  auto refused = Place(Buy(kCall, 1010, 2));
  EXPECT_STREQ(refused.error, msg::kNoFunds);
  ASSERT_NE(refused.order, nullptr);
  EXPECT_EQ(refused.order->status, OrderStatus::kFinished);
  EXPECT_EQ(refused.order->last_msg, msg::kNoFunds);
  EXPECT_DOUBLE_EQ(book_->account().premium, 0);

  ASSERT_EQ(Place(Buy(kCall, 1010, 1)).error, nullptr);
  EXPECT_DOUBLE_EQ(book_->account().available, 10000 - 5055);
}

TEST_F(OptionTest, RestingBuyFreezesThePremium) {
  ASSERT_EQ(Place(Buy(kCall, 900, 2)).error, nullptr);
  const SimAccountState& a = book_->account();
  EXPECT_DOUBLE_EQ(a.frozen_premium, 900 * 5 * 2);
  EXPECT_DOUBLE_EQ(a.available, 10000000 - 9000 - 10);
  ExpectIdentities();
  Move(kCall, 890, 880, 900);  // fills at its limit
  EXPECT_DOUBLE_EQ(a.frozen_premium, 0);
  EXPECT_DOUBLE_EQ(a.premium, -9000);
  EXPECT_DOUBLE_EQ(a.market_value, 890 * 5 * 2);
  ExpectIdentities();
}

TEST_F(OptionTest, MarketValueSettlesDaily) {
  ASSERT_EQ(Place(Buy(kCall, 1010, 2)).error, nullptr);
  ASSERT_EQ(Place(Sell(kPut, 790, 1)).error, nullptr);
  // Settled the day before the options' last exercise date.
  SimQuote& cu = market_.QuoteOf(kCu);
  cu.settlement = 70500;
  market_.QuoteOf(kCall).settlement = 1100;
  market_.QuoteOf(kPut).settlement = 700;
  SimAccountState day = book_->Settle(kNow - 86400000000000LL, now_);
  // Long 2 calls at 1,100, short 1 put at 700.
  EXPECT_DOUBLE_EQ(day.market_value, 11000 - 3500);
  EXPECT_DOUBLE_EQ(day.premium, -10100 + 3950);
  EXPECT_DOUBLE_EQ(day.balance, 10000000 - 15 - 10100 + 3950 + 11000 - 3500);
  // The writer's margin at the settlement prices: 700 x 5 + 35,250 - 6,250.
  EXPECT_DOUBLE_EQ(day.margin, 3500 + 29000);

  // The next day starts from the money without the options.
  const SimAccountState& a = book_->account();
  EXPECT_DOUBLE_EQ(a.pre_balance, day.balance - day.market_value);
  EXPECT_DOUBLE_EQ(a.premium, 0);
  EXPECT_DOUBLE_EQ(a.balance, day.balance);
  EXPECT_DOUBLE_EQ(book_->FindPosition(kCall)->position_price_long, 1100);
  Move(kCall, 1200, 1190, 1210);
  const SimAccountState& moved = book_->account();
  EXPECT_DOUBLE_EQ(moved.market_value, 12000 - 3500);
  EXPECT_DOUBLE_EQ(moved.balance, moved.pre_balance + 12000 - 3500);
  ExpectIdentities();
}

// At the last exercise date in-the-money options turn into the underlying
// futures position at the strike (the buyer of a call long, of a put short;
// the writer the other side); the rest lapse.
struct ExpiryCase {
  const char* symbol;
  Direction direction;
  double price;
  double cu_settlement;
  int futures_long;  // lots of kCu at the strike afterwards
  int futures_short;
};

class OptionExpiryTest : public OptionTest, public ::testing::WithParamInterface<ExpiryCase> {};

struct TradeSink : SimSink {
  void OnTrade(const SimTrade& t) override { trades.push_back(t); }
  std::vector<SimTrade> trades;
};

TEST_P(OptionExpiryTest, ExercisesOrLapses) {
  const ExpiryCase& c = GetParam();
  ASSERT_EQ(Place({c.symbol, c.direction, Offset::kOpen, c.price, 2}).error, nullptr);
  double premium = book_->account().premium;
  TradeSink before;
  book_->Drain(before);
  SimAccountState day = SettleAt(c.cu_settlement, 600, 600);
  // An exercise books the option's lots closed without a price and the
  // futures lots opened at the strike, without commission; a lapse the
  // option's lots closed at 0 alone.
  TradeSink sink;
  book_->Drain(sink);
  const int lots_into = c.futures_long + c.futures_short;
  ASSERT_EQ(sink.trades.size(), lots_into ? 2u : 1u);
  const SimTrade& close = sink.trades[0];
  EXPECT_EQ(close.Symbol(), c.symbol);
  EXPECT_EQ(close.direction, c.direction == Direction::kBuy ? Direction::kSell : Direction::kBuy);
  EXPECT_EQ(close.offset, Offset::kClose);
  EXPECT_DOUBLE_EQ(close.price, 0);
  for (const SimTrade& t : sink.trades) {
    EXPECT_EQ(t.volume, 2);
    EXPECT_DOUBLE_EQ(t.commission, 0);
    EXPECT_EQ(t.trade_date_time, kExpiry);
    EXPECT_EQ(t.order_id, "");
  }
  if (lots_into) {
    const SimTrade& open = sink.trades[1];
    EXPECT_EQ(open.Symbol(), kCu);
    EXPECT_EQ(open.direction, c.futures_long ? Direction::kBuy : Direction::kSell);
    EXPECT_EQ(open.offset, Offset::kOpen);
    EXPECT_DOUBLE_EQ(open.price, market_.FindInstrument(c.symbol)->option.strike);
  }
  const SimPosition* option = book_->FindPosition(c.symbol);
  EXPECT_EQ(option->VolumeLong() + option->VolumeShort(), 0);
  EXPECT_DOUBLE_EQ(day.market_value, 0);
  EXPECT_DOUBLE_EQ(day.premium, premium);
  const SimPosition* cu = book_->FindPosition(kCu);
  const int lots = c.futures_long + c.futures_short;
  if (lots == 0) {
    EXPECT_EQ(cu, nullptr);
    EXPECT_DOUBLE_EQ(day.margin, 0);
    EXPECT_DOUBLE_EQ(day.balance, 10000000 - 10 + premium);
    return;
  }
  ASSERT_NE(cu, nullptr);
  EXPECT_EQ(cu->VolumeLong(), c.futures_long);
  EXPECT_EQ(cu->VolumeShort(), c.futures_short);
  const double strike = market_.FindInstrument(c.symbol)->option.strike;
  EXPECT_DOUBLE_EQ(c.futures_long ? cu->open_price_long : cu->open_price_short, strike);
  // Marked at the settlement: the futures position is worth the intrinsic value.
  const double sign = c.futures_long ? 1.0 : -1.0;
  const double profit = sign * (c.cu_settlement - strike) * 5 * lots;
  EXPECT_DOUBLE_EQ(day.position_profit, profit);
  EXPECT_DOUBLE_EQ(day.balance, 10000000 - 10 + premium + profit);
  EXPECT_DOUBLE_EQ(day.margin, c.cu_settlement * 5 * 0.1 * lots);
}

INSTANTIATE_TEST_SUITE_P(Expiry, OptionExpiryTest,
                         ::testing::Values(ExpiryCase{kCall, Direction::kBuy, 1010, 70500, 2, 0},
                                           ExpiryCase{kCall, Direction::kSell, 990, 70500, 0, 2},
                                           ExpiryCase{kCall, Direction::kBuy, 1010, 69500, 0, 0},
                                           ExpiryCase{kPut, Direction::kBuy, 810, 67000, 0, 2},
                                           ExpiryCase{kPut, Direction::kSell, 790, 67000, 2, 0},
                                           ExpiryCase{kPut, Direction::kSell, 790, 70500, 0, 0}));

// A day settled late (an account restored on a later day) exercises at the
// underlying's settlement of that day, not at the quote of the day it is
// restored on: copper settled at 70,500 on the last exercise date, 69,800
// now; the call struck at 70,000 bought becomes a long lot at the strike,
// worth (70,500 - 70,000) x 5.
TEST_F(OptionTest, ADaySettledLateExercisesAtTheUnderlyingsSettlementOfTheDay) {
  ASSERT_EQ(Place(Buy(kCall, 1010, 1)).error, nullptr);
  const double premium = book_->account().premium;
  market_.QuoteOf(kCu).last_price = 69800;
  market_.QuoteOf(kCu).settlement = kNaN;
  market_.QuoteOf(kCu).pre_settlement = 70500;
  const auto day_price = [](const std::string& symbol) {
    return symbol == kCu ? 70500.0 : symbol == kCall ? 600.0 : kNaN;
  };
  SimAccountState day = book_->Settle(kNow, now_, true, day_price);
  const SimPosition* cu = book_->FindPosition(kCu);
  ASSERT_NE(cu, nullptr);
  EXPECT_EQ(cu->VolumeLong(), 1);
  EXPECT_DOUBLE_EQ(cu->open_price_long, 70000);
  EXPECT_DOUBLE_EQ(day.position_profit, 2500);
  EXPECT_DOUBLE_EQ(day.balance, 10000000 - 5 + premium + 2500);
}

TEST_F(OptionTest, IndexOptionSettlesInCash) {
  ASSERT_EQ(Place(Buy(kIoCall, 130, 1)).error, nullptr);
  EXPECT_DOUBLE_EQ(book_->account().premium, -13000);
  // Index 4,100 against the strike 4,000: 100 x 100 in cash.
  market_.QuoteOf(kIoCall).settlement = 110;
  TradeSink before;
  book_->Drain(before);
  SimAccountState day = book_->Settle(kNow, now_);
  // The exercise closes the lot at the cash it pays a unit: 100.
  TradeSink sink;
  book_->Drain(sink);
  ASSERT_EQ(sink.trades.size(), 1u);
  EXPECT_EQ(sink.trades[0].Symbol(), kIoCall);
  EXPECT_EQ(sink.trades[0].direction, Direction::kSell);
  EXPECT_EQ(sink.trades[0].offset, Offset::kClose);
  EXPECT_EQ(sink.trades[0].volume, 1);
  EXPECT_DOUBLE_EQ(sink.trades[0].price, 100);
  EXPECT_DOUBLE_EQ(day.premium, -13000 + 10000);
  EXPECT_DOUBLE_EQ(day.market_value, 0);
  EXPECT_DOUBLE_EQ(day.balance, 10000000 - 15 - 3000);
  EXPECT_EQ(book_->FindPosition(kIoCall)->VolumeLong(), 0);
  EXPECT_EQ(book_->FindPosition(kIndex), nullptr);
  EXPECT_DOUBLE_EQ(book_->account().pre_balance, day.balance);
}

}  // namespace
}  // namespace simtest
