// The simulator's view of instrument records: trading periods and margin
// ratio; and the records it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "market_slots.h"
#include "sim_records.h"

namespace {

using namespace vexa;

// 2026-01-05 00:00 UTC+8 plus a local clock time.
int64_t LocalTime(int h, int m) {
  // Adds the clock time in nanoseconds. For example, 9:30 adds (9 × 3600 + 30 × 60) s = 34,200 s,
  // which is 34,200 × 10⁹ ns.
  return 1767542400000000000LL + (h * 3600LL + m * 60LL) * 1000000000LL;
}

// Starts are inclusive and ends exclusive: 9:00 and 21:00 are in, 10:15 and 1:00 are out. The
// night's 25:00 reaches past midnight, so 0:30 on the same base day counts as in. The check
// therefore goes by clock time of day.
TEST(SimRecords, TradingPeriodsIncludingNightPastMidnight) {
  md::TradingTime tt;
  tt.day = {{"09:00:00", "10:15:00"}, {"13:30:00", "15:00:00"}};
  tt.night = {{"21:00:00", "25:00:00"}};
  struct Case {
    int h, m;
    bool in;
  } cases[] = {{9, 0, true},  {10, 15, false}, {12, 0, false}, {14, 59, true},
               {21, 0, true}, {0, 30, true},   {1, 0, false},  {8, 59, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(trading::InTradingTime(tt, LocalTime(c.h, c.m)), c.in) << c.h << ":" << c.m;
  }
}

// A continuous contract's quote moves onto a new description and contract:
// its periods are read anew, not taken from the cache of the old one, and
// its parameters go to the new contract's instrument.
TEST(SimRecords, MarketSlotsFollowTheDescription) {
  auto description = [](const char* begin, const char* end) {
    auto info = std::make_shared<md::InstrumentInfo>();
    info->exchange_id = "DCE";
    info->trading_time.day = {{begin, end}};
    return info;
  };
  auto morning = description("09:00:00", "10:00:00");
  auto afternoon = description("13:00:00", "14:00:00");
  simulator::MarketTable market;
  trading::MarketSlots slots(market);
  // One slot is reused across all the steps, so whatever it keeps from an earlier step is what
  // this test exercises.
  trading::MarketSlots::Slot& slot = slots.Of("MAIN@DCE.m");
  md::Instrument ins;
  struct Step {
    std::shared_ptr<md::InstrumentInfo> info;
    const char* contract;
    bool at_930, at_1330;
  } steps[] = {{morning, "m2509", true, false},
               {afternoon, "m2601", false, true},
               {morning, "m2601", true, false}};
  // The third step keeps m2601 but returns to the morning description. The periods must therefore
  // follow the description, not the contract id.
  for (const Step& step : steps) {
    ins.info = step.info;
    ins.instrument_id = step.contract;
    for (auto [at, trading] :
         {std::pair{LocalTime(9, 30), step.at_930}, std::pair{LocalTime(13, 30), step.at_1330}}) {
      slots.Refresh("MAIN@DCE.m", slot, ins, at);
      EXPECT_EQ(market.FindQuote("MAIN@DCE.m")->trading, trading) << step.contract;
    }
    // The slot must point at the table's instrument of the step's own contract, "DCE." plus its
    // id.
    EXPECT_EQ(slot.instrument, market.FindInstrument(std::string("DCE.") + step.contract));
  }
}

// The stock exchanges' closing call, 14:57-15:00: a quote of the session
// is no trading quote there, and the slot holds the call's bounds; the
// futures exchanges trade on to the close.
TEST(SimRecords, MarketSlotsHoldTheStockExchangesClosingCall) {
  simulator::MarketTable market;
  trading::MarketSlots slots(market);
  const int64_t second = 1000000000LL;
  const int64_t call_begin = LocalTime(14, 57), call_end = LocalTime(15, 0);
  // 14:56:59 is one second before the call and still trades; the call starts at 14:57 inclusive.
  // At 15:00 the quote neither trades nor keeps a call. SZSE shares the call, while SHFE trades
  // through it.
  struct Row {
    const char* exchange;
    int64_t at;
    bool trading;
    bool in_call;
  } rows[] = {
      {"SSE", LocalTime(14, 56) + 59 * second, true, false},
      {"SSE", call_begin, false, true},
      {"SSE", call_begin + 30 * second, false, true},
      {"SZSE", call_end - second / 2, false, true},
      {"SSE", call_end, false, false},
      {"SHFE", call_begin + 30 * second, true, false},
      {"SHFE", call_end - second / 2, true, false},
  };
  for (const Row& row : rows) {
    auto info = std::make_shared<md::InstrumentInfo>();
    info->exchange_id = row.exchange;
    info->trading_time.day = {{"09:30:00", "11:30:00"}, {"13:00:00", "15:00:00"}};
    md::Instrument ins;
    ins.info = info;
    ins.instrument_id = "x";
    // Capped at half a second before 15:00, so even the 15:00 row's quote is stamped inside the
    // session. Only the refresh time `row.at` sets it apart.
    ins.datetime = std::min(row.at, call_end - second / 2);
    const std::string symbol = std::string(row.exchange) + ".x";
    // Rows of one exchange reuse one slot, so the call set at 14:57 must be cleared again by the
    // 15:00 refresh.
    trading::MarketSlots::Slot& slot = slots.Of(symbol);
    slots.Refresh(symbol, slot, ins, row.at);
    EXPECT_EQ(market.FindQuote(symbol)->trading, row.trading) << row.exchange << " " << row.at;
    ASSERT_EQ(slot.closing_call.has_value(), row.in_call) << row.exchange << " " << row.at;
    if (row.in_call) {
      EXPECT_EQ(slot.closing_call->begin, call_begin);
      EXPECT_EQ(slot.closing_call->end, call_end);
    }
  }
}

TEST(SimRecords, InstrumentParametersAndQuote) {
  auto info = std::make_shared<md::InstrumentInfo>();
  info->exchange_id = "SHFE";
  info->price_tick = 10;
  info->volume_multiple = 5;
  info->margin = 35000;  // 10% of 70000 x 5
  info->commission = 3;
  md::Instrument ins;
  ins.symbol = "SHFE.cu2601";
  ins.instrument_id = "cu2601";
  ins.info = info;
  ins.pre_settlement = 70000;
  ins.last_price = 70100;
  ins.ask_price[0] = 70110;
  ins.bid_price[0] = 0;  // no bid
  // The ratio is the margin over pre-settlement times multiple: 35,000 / (70,000 × 5) = 0.1. Last
  // price would give 35,000 / 350,500 instead, which fails the check.
  simulator::SimInstrument s = trading::InstrumentFromRecord(ins);
  EXPECT_EQ(s.exchange_id, "SHFE");
  EXPECT_EQ(s.instrument_id, "cu2601");
  EXPECT_DOUBLE_EQ(s.margin_ratio, 0.1);
  EXPECT_DOUBLE_EQ(s.commission, 3);
  simulator::SimQuote q = trading::QuoteFromRecord(ins, true);
  EXPECT_DOUBLE_EQ(q.ask_price1, 70110);
  // A zero bid comes out as NaN, not as a price of 0.
  EXPECT_TRUE(std::isnan(q.bid_price1));
}

// Orders trade at the quote's prices: a feed off the tick is taken to the
// nearest tick (halves away from zero), written with the contract's decimals.
TEST(SimRecords, QuotePricesOnTheTick) {
  struct Case {
    double tick;
    int decs;
    double last, bid, ask;
    double on_last, on_bid, on_ask;
  };
  // Tick 10: 70,104 → 70,100, 70,094.9 → 70,090, and 70,115 is a half tick → 70,120. Tick 0.2:
  // 3.69 is 18.45 ticks → 3.6, and 3.81 is 19.05 ticks → 3.8. EXPECT_EQ compares exactly, so the
  // result must equal the literal written with the given decimals.
  const Case cases[] = {
      {10, 0, 70104, 70094.9, 70115, 70100, 70090, 70120},
      {0.2, 1, 3.75, 3.69, 3.81, 3.8, 3.6, 3.8},
      {0.001, 3, 2.3456, 2.3454, 2.3457, 2.346, 2.345, 2.346},
  };
  for (const Case& c : cases) {
    auto info = std::make_shared<md::InstrumentInfo>();
    info->price_tick = c.tick;
    info->price_decs = c.decs;
    md::Instrument ins;
    ins.info = info;
    ins.last_price = c.last;
    ins.bid_price[0] = c.bid;
    ins.ask_price[0] = c.ask;
    const simulator::SimQuote q = trading::QuoteFromRecord(ins, true);
    EXPECT_EQ(q.last_price, c.on_last) << c.tick;
    EXPECT_EQ(q.bid_price1, c.on_bid) << c.tick;
    EXPECT_EQ(q.ask_price1, c.on_ask) << c.tick;
  }
}

// Orders and trades are keyed by their own id, so the trade's key uses 3, not its order 7. The
// position key carries the exchange-qualified symbol. The rate key keeps only the part after the
// dot of "DCE.m2605".
TEST(SimRecords, RecordKeys) {
  simulator::SimOrder o;
  o.order_id = "7";
  o.exchange_id = "DCE";
  o.instrument_id = "m2605";
  EXPECT_EQ(trading::OrderRecord("acc", o)->GetKey(), "acc|7");
  simulator::SimTrade t;
  t.trade_id = "3";
  t.order_id = "7";
  EXPECT_EQ(trading::TradeRecord("acc", t)->GetKey(), "acc|3");
  simulator::SimPosition p;
  p.exchange_id = "DCE";
  p.instrument_id = "m2605";
  EXPECT_EQ(trading::PositionRecord("acc", p, nullptr)->GetKey(), "acc|0|DCE.m2605");
  EXPECT_EQ(trading::AccountRecord("acc", {})->GetKey(), "acc|0|CNY");
  EXPECT_EQ(trading::RateRecord("acc", "DCE.m2605", {})->GetKey(), "acc|m2605");
}

}  // namespace
