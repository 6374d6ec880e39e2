// The market-data protocol: every message survives a round trip, a value
// without a price stays without one, and foreign texts are refused.
#include <gtest/gtest.h>

#include <cmath>

#include "support/frame_mutator.h"
#include "vexa/mdlink/md_protocol.h"

namespace {

using vexa::mdlink::Decode;
using vexa::mdlink::Encode;
using vexa::mdlink::Message;
using vexa::mdlink::Op;

TEST(MdProtocol, RequestsAndAnswersSurviveARoundTrip) {
  Message subscribe;
  subscribe.op = Op::kSubscribe;
  subscribe.id = "7";
  subscribe.symbol = "SHFE.cu2508";
  subscribe.duration = vexa::mdlink::kQuoteFeed;
  subscribe.length = 200;
  subscribe.after = 1'749'603'600'000'000'000;
  subscribe.at = 1'749'603'630'000'000'000;
  auto back = Decode(Encode(subscribe));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->op, Op::kSubscribe);
  EXPECT_EQ(back->id, "7");
  EXPECT_EQ(back->symbol, "SHFE.cu2508");
  EXPECT_EQ(back->duration, -1);
  EXPECT_EQ(back->length, 200);
  EXPECT_EQ(back->after, subscribe.after);
  EXPECT_EQ(back->at, subscribe.at);

  Message ack;
  ack.op = Op::kAck;
  ack.id = "7";
  ack.error = 1;
  ack.text = "行情服务器没有合约 X.y";
  back = Decode(Encode(ack));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->error, 1);
  EXPECT_EQ(back->text, ack.text);
  EXPECT_FALSE(back->after.has_value());
  EXPECT_FALSE(back->at.has_value());
  EXPECT_FALSE(back->forming);
  EXPECT_TRUE(back->underlyings.empty());

  // The ack of a symbol whose prices are generated says its bars form.
  ack.error = 0;
  ack.forming = true;
  back = Decode(Encode(ack));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->forming);

  // That of a main contract over a recorded folder names its contract, and
  // those it rolls to with the trading days they start.
  ack.forming = false;
  ack.underlyings = {{20250610, "SHFE.rb2510"}};
  std::string text = Encode(ack);
  EXPECT_NE(text.find(R"("underlying":"SHFE.rb2510")"), std::string::npos) << text;
  EXPECT_EQ(text.find("rolls"), std::string::npos) << text;
  back = Decode(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->underlyings, (vexa::market::recorded::MainRoll{{0, "SHFE.rb2510"}}));
  ack.underlyings = {{20250610, "SHFE.rb2510"}, {20250612, "SHFE.rb2601"}};
  text = Encode(ack);
  EXPECT_NE(text.find(R"("underlying":"SHFE.rb2510","rolls":[[20250612,"SHFE.rb2601"]])"),
            std::string::npos)
      << text;
  back = Decode(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->underlyings,
            (vexa::market::recorded::MainRoll{{0, "SHFE.rb2510"}, {20250612, "SHFE.rb2601"}}));
  // Rolls that are no list of [day, symbol] pairs, or without an underlying,
  // are no message.
  for (const std::string rolls :
       {R"("rolls":3)", R"("rolls":[[20250612]])", R"("rolls":[["x","SHFE.rb2601"]])",
        R"("rolls":[[20250612,7]])"}) {
    EXPECT_FALSE(
        Decode(R"({"op":"ack","id":"7","error":0,"text":"","underlying":"A.b",)" + rolls + "}")
            .has_value())
        << rolls;
  }
  EXPECT_FALSE(Decode(R"({"op":"ack","id":"7","error":0,"text":"","rolls":[[20250612,"A.b"]]})")
                   .has_value());
}

// A fetch on a grid carries it; one without reads back as every tick.
TEST(MdProtocol, AFetchCarriesItsGrid) {
  Message fetch;
  fetch.op = Op::kFetch;
  fetch.id = "8";
  fetch.symbol = "DCE.m2505";
  fetch.from = 1'749'603'600'000'000'000;
  fetch.to = 1'749'690'000'000'000'000;
  fetch.grid = 60'000'000'000;
  auto back = Decode(Encode(fetch));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->grid, fetch.grid);
  EXPECT_EQ(back->from, fetch.from);
  fetch.grid = 0;
  EXPECT_EQ(Encode(fetch).find("grid"), std::string::npos);
  back = Decode(Encode(fetch));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->grid, 0);
}

// Of each stretch of the grid: its first tick, then of the ticks after it
// the first (the open of the prices after a step at the stretch's start),
// the first highest and the first lowest in time order, and its last one.
TEST(MdProtocol, TicksOnAGridKeepWhatAStepAndTheSpanBetweenStepsShow) {
  constexpr int64_t kSecond = 1'000'000'000;
  // 2025-03-04 09:00:00 in Beijing: a stretch of the grid starts there.
  constexpr int64_t kNine = 1'741'050'000 * kSecond;
  struct Case {
    const char* name;
    int64_t grid;
    std::vector<double> prices;  // a tick every half second from 09:00:00
    std::vector<int> kept;       // the indexes kept
    // The books, when any (one lot a side): a price at or beyond the last
    // price crossed it.
    std::vector<double> asks = {};
    std::vector<double> bids = {};
  };
  const Case cases[] = {
      {"every tick without a grid", 0, {5, 7, 3}, {0, 1, 2}},
      {"one tick", 60 * kSecond, {5}, {0}},
      {"first, the one after it, high, low, last",
       60 * kSecond,
       {5, 6, 9, 7, 2, 4, 5},
       {0, 1, 2, 4, 6}},
      // After a step at 09:00:00 the prices open at 4, nearer the low: the
      // walk goes down first, as it does over every tick.
      {"the open after the first", 60 * kSecond, {5, 4, 8, 7, 3, 6}, {0, 1, 2, 4, 5}},
      {"the low before the high", 60 * kSecond, {5, 1, 8, 6}, {0, 1, 2, 3}},
      {"the first's own high does not count", 60 * kSecond, {9, 4, 9, 5, 6}, {0, 1, 2, 4}},
      {"the one after the first is the high", 60 * kSecond, {5, 8, 6, 3, 7}, {0, 1, 3, 4}},
      {"the last is the high", 60 * kSecond, {5, 3, 4, 8}, {0, 1, 3}},
      {"flat: first and last", 60 * kSecond, {5, 5, 5, 5}, {0, 1, 3}},
      {"two stretches of one second", kSecond, {5, 9, 1, 2}, {0, 1, 2, 3}},
      {"three of a second and a half", 1'500'000'000, {5, 9, 1, 2, 8, 3, 7}, {0, 1, 2, 3, 4, 5, 6}},
      {"the lowest crossed ask and highest crossed bid",
       60 * kSecond,
       {5, 5, 5, 5, 5, 5, 5},
       {0, 1, 4, 5, 6},
       {6, 6, 4, 6, 3, 3, 6},
       {4, 4, 4, 6, 4, 7, 4}},
      {"books that do not cross",
       60 * kSecond,
       {5, 6, 4, 5, 5},
       {0, 1, 2, 4},
       {6, 6, 4, 5, 6},
       {5, 6, 3, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vexa::market::Tick> ticks(c.prices.size());
    for (size_t i = 0; i < ticks.size(); ++i) {
      ticks[i].datetime = kNine + static_cast<int64_t>(i) * kSecond / 2;
      ticks[i].last_price = c.prices[i];
      if (c.asks.empty()) continue;
      ticks[i].ask_price[0] = c.asks[i];
      ticks[i].bid_price[0] = c.bids[i];
      ticks[i].ask_volume[0] = ticks[i].bid_volume[0] = 1;
    }
    std::vector<int> kept;
    for (const auto& tick : vexa::mdlink::TicksOnGrid(ticks, c.grid))
      kept.push_back(static_cast<int>((tick.datetime - kNine) / (kSecond / 2)));
    EXPECT_EQ(kept, c.kept);
  }
}

// A whole price is written as an integer, and every price reads back as the
// same double, whole or not, its sign with it.
TEST(MdProtocol, PricesReadBackBitForBit) {
  struct Case {
    double price;
    const char* written;
  };
  const Case cases[] = {{2523.0, "2523"},
                        {78010.5, "78010.5"},
                        {0.2, "0.2"},
                        {-15.0, "-15"},
                        {-0.0, "-0.0"},
                        {9007199254740991.0, "9007199254740991"},
                        {0x1p53, "9007199254740992.0"}};
  for (const Case& c : cases) {
    Message rows;
    rows.op = Op::kRows;
    rows.duration = 60'000'000'000;
    vexa::market::Bar bar;
    bar.open = c.price;
    rows.bars = {bar};
    const std::string text = Encode(rows);
    EXPECT_NE(text.find(std::string(",") + c.written + ","), std::string::npos) << text;
    auto back = Decode(text);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->bars.size(), 1u);
    EXPECT_EQ(back->bars[0].open, c.price) << c.written;
    EXPECT_EQ(std::signbit(back->bars[0].open), std::signbit(c.price)) << c.written;
  }
}

TEST(MdProtocol, RowsKeepEveryFieldAndUnsetPrices) {
  Message rows;
  rows.op = Op::kRows;
  rows.symbol = "SHFE.cu2508";
  rows.duration = 0;
  vexa::market::Tick tick;
  tick.datetime = 1'749'603'600'500'000'000;
  tick.last_price = 78010.5;
  tick.volume = 12;
  tick.open_interest = 201340;
  tick.bid_price[0] = 78000;
  tick.ask_volume[4] = 9;
  rows.ticks = {tick};
  auto back = Decode(Encode(rows));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->ticks.size(), 1u);
  const auto& t = back->ticks.front();
  EXPECT_EQ(t.datetime, tick.datetime);
  EXPECT_EQ(t.last_price, 78010.5);
  EXPECT_EQ(t.volume, 12);
  EXPECT_EQ(t.bid_price[0], 78000);
  EXPECT_EQ(t.ask_volume[4], 9);
  EXPECT_TRUE(std::isnan(t.ask_price[0]));
  EXPECT_TRUE(std::isnan(t.amount));

  rows.duration = 60'000'000'000;
  rows.ticks.clear();
  vexa::market::Bar bar;
  bar.datetime = 1'749'603'600'000'000'000;
  bar.open = 1;
  bar.close = 2;
  bar.close_oi = 5;
  rows.bars = {bar, bar};
  back = Decode(Encode(rows));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->bars.size(), 2u);
  EXPECT_EQ(back->bars[1].close, 2);
  EXPECT_EQ(back->bars[1].close_oi, 5);
}

TEST(MdProtocol, QuoteDayFieldsSurviveARoundTrip) {
  Message quote;
  quote.op = Op::kQuote;
  quote.symbol = "SHFE.cu2508";
  quote.day.trading_day = 20250611;
  quote.day.upper_limit = 85800;
  quote.day.pre_settlement = 78010;
  quote.day.pre_open_interest = 201000;
  quote.day.open_oi = 201350;
  auto back = Decode(Encode(quote));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->op, Op::kQuote);
  EXPECT_EQ(back->day.trading_day, 20250611);
  EXPECT_EQ(back->day.upper_limit, 85800);
  EXPECT_EQ(back->day.pre_settlement, 78010);
  EXPECT_EQ(back->day.pre_open_interest, 201000);
  EXPECT_EQ(back->day.open_oi, 201350);
  EXPECT_TRUE(std::isnan(back->day.settlement));
  EXPECT_FALSE(back->at.has_value());

  // A fetched quote feed's day fields hold from an instant.
  quote.at = 1'749'603'600'000'000'000;
  back = Decode(Encode(quote));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->at, quote.at);
}

TEST(MdProtocol, RefusesTextsOfNoMessage) {
  for (const char* text : {"", "[]", "{\"op\":\"hello\"}", "{\"op\":\"rows\",\"duration\":0}",
                           "{\"op\":\"rows\",\"duration\":60,\"rows\":[[1,2]]}", "{not json"}) {
    EXPECT_FALSE(Decode(text).has_value()) << text;
  }
}

// Seeded garbage, deep nesting and mutated frames of every kind: Decode
// refuses or reads each without a fault (the sanitizers watch), and what it
// reads encodes to a frame it reads the same way.
TEST(MdProtocol, SeededFuzzOfTheReader) {
  Message rows;
  rows.op = Op::kRows;
  rows.symbol = "SHFE.cu2508";
  rows.duration = 60'000'000'000;
  rows.bars.resize(2);
  Message ticks = rows;
  ticks.duration = 0;
  ticks.bars.clear();
  ticks.ticks.resize(1);
  Message quote;
  quote.op = Op::kQuote;
  quote.symbol = "SHFE.cu2508";
  Message fetch;
  fetch.op = Op::kFetch;
  fetch.id = "8";
  fetch.from = 1;
  fetch.to = 2;
  Message subscribe;
  subscribe.op = Op::kSubscribe;
  subscribe.id = "7";
  subscribe.length = 200;
  subscribe.after = 5;
  Message ack;
  ack.op = Op::kAck;
  ack.error = 1;
  ack.text = "x";
  vexa::testing::FrameMutator frames(35, {Encode(rows), Encode(ticks), Encode(quote), Encode(fetch),
                                          Encode(subscribe), Encode(ack)});
  int read = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string frame = frames.Next();
    const auto message = Decode(frame);
    if (!message) continue;
    ++read;
    const auto again = Decode(Encode(*message));
    ASSERT_TRUE(again.has_value()) << frame;
    EXPECT_EQ(Encode(*again), Encode(*message)) << frame;
  }
  // The mutations keep enough frames readable to reach past the parser.
  EXPECT_GT(read, 250);
}

}  // namespace
