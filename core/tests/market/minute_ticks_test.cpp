#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "market_fixture.h"

namespace md_test {
namespace {

int32_t Day(int y, int m, int d) {
  return DaysFromCivil(y, m, d);
}

uint64_t Bits(double x) {
  return std::bit_cast<uint64_t>(x);
}

// Field for field, bit for bit.
void ExpectSameTick(const Tick& got, const Tick& want) {
  EXPECT_EQ(got.datetime, want.datetime);
  EXPECT_EQ(Bits(got.last_price), Bits(want.last_price))
      << got.last_price << " " << want.last_price;
  EXPECT_EQ(Bits(got.average), Bits(want.average)) << got.average << " " << want.average;
  EXPECT_EQ(Bits(got.highest), Bits(want.highest)) << got.highest << " " << want.highest;
  EXPECT_EQ(Bits(got.lowest), Bits(want.lowest)) << got.lowest << " " << want.lowest;
  EXPECT_EQ(got.volume, want.volume);
  EXPECT_EQ(got.open_interest, want.open_interest);
  EXPECT_EQ(Bits(got.amount), Bits(want.amount)) << got.amount << " " << want.amount;
  for (int level = 0; level < 5; ++level) {
    EXPECT_EQ(Bits(got.bid_price[level]), Bits(want.bid_price[level])) << level;
    EXPECT_EQ(Bits(got.ask_price[level]), Bits(want.ask_price[level])) << level;
    EXPECT_EQ(got.bid_volume[level], want.bid_volume[level]) << level;
    EXPECT_EQ(got.ask_volume[level], want.ask_volume[level]) << level;
  }
}

// Futures of several exchanges and products (with and without a night
// session), a security, an index, continuous and product index symbols.
const char* const kSymbols[] = {"SHFE.cu2601",  "SHFE.au2602",  "DCE.m2605",  "CZCE.SR605",
                                "CFFEX.IF2601", "INE.sc2602",   "SSE.510050", "SSE.000300",
                                "MAIN@DCE.m",   "INDEX@SHFE.rb"};

// Monday after a weekend, a Wednesday, and a Friday before one.
const int32_t kDays[] = {Day(2025, 12, 8), Day(2025, 12, 10), Day(2025, 12, 5)};

// A bar-driven replay reads a minute's first tick (a bar opens) or its last
// (a session pauses) without building the minute's other ticks whole; the
// quote must equal the tick a model that builds whole minutes gives, and so
// must the minute's ticks once they are asked for whole after it.
TEST(MinuteTicks, QuoteAtAMinutesFirstOrLastTickEqualsItsBuiltTick) {
  auto exchange = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  auto whole = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  MarketModel& model = exchange->model();
  std::vector<int32_t> indexes;
  for (const char* symbol : kSymbols) indexes.push_back(exchange->catalogue().IndexOf(symbol));
  // An option: its ticks are priced from its underlying's. Options are
  // listed once asked for, in both catalogues alike.
  indexes.push_back(exchange->catalogue().OptionsOf(indexes.front()).front());
  ASSERT_EQ(whole->catalogue().OptionsOf(indexes.front()).front(), indexes.back());
  for (const int32_t index : indexes) {
    ASSERT_GE(index, 0);
    const std::string symbol = exchange->catalogue().at(index).symbol;
    ASSERT_EQ(whole->catalogue().at(index).symbol, symbol);
    for (const int32_t day : kDays) {
      const std::vector<Bar> bars = model.MinuteBars(index, day);
      ASSERT_FALSE(bars.empty()) << symbol << " " << day;
      for (int32_t m = 0; m < static_cast<int32_t>(bars.size()); ++m) {
        SCOPED_TRACE(symbol + " day " + std::to_string(day) + " minute " + std::to_string(m));
        Tick want[kTicksPerMinute];
        whole->model().MinuteTicks(index, day, m, want);
        for (const int k : {0, kTicksPerMinute - 1}) {
          const int64_t at = bars[m].datetime + k * kTickNano;
          // The quote first, so that it cannot come from the minute's ticks.
          const QuoteData quote = model.QuoteAt(index, at);
          ASSERT_EQ(want[k].datetime, at);
          ExpectSameTick(quote, want[k]);
        }
        Tick built[kTicksPerMinute];
        model.MinuteTicks(index, day, m, built);
        for (int k = 0; k < kTicksPerMinute; ++k) ExpectSameTick(built[k], want[k]);
        if (HasFailure()) return;
      }
      // After the day's close the quote stands on its last tick.
      const QuoteData closed = model.QuoteAt(index, bars.back().datetime + kNanoPerMinute);
      Tick built[kTicksPerMinute];
      model.MinuteTicks(index, day, static_cast<int32_t>(bars.size()) - 1, built);
      ExpectSameTick(closed, built[kTicksPerMinute - 1]);
    }
  }
}

// A market-data server reads a stretch of ticks without their books, keeps
// some and draws the books of those: each equals the tick read whole, in a
// night session and a day, of a contract, a continuous symbol and an option.
TEST(MinuteTicks, TicksReadWithoutBooksGetTheirOwnBooksDrawn) {
  auto exchange = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  auto whole = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  std::vector<int32_t> indexes;
  for (const char* symbol : {"SHFE.cu2601", "MAIN@DCE.m", "SSE.510050"})
    indexes.push_back(exchange->catalogue().IndexOf(symbol));
  indexes.push_back(exchange->catalogue().OptionsOf(indexes.front()).front());
  ASSERT_EQ(whole->catalogue().OptionsOf(indexes.front()).front(), indexes.back());
  // From the night of 12-09 (12-10's first session) to 12-10 11:00.
  const int64_t after = LocalTime(2025, 12, 9, 20, 0);
  const int64_t upto = LocalTime(2025, 12, 10, 11, 0);
  for (const int32_t index : indexes) {
    SCOPED_TRACE(exchange->catalogue().at(index).symbol);
    const std::vector<Tick> want = whole->model().Ticks(index, after, upto, 1 << 20);
    std::vector<Tick> bare;
    exchange->model().Ticks(index, after, upto, 1 << 20, &bare, false);
    ASSERT_EQ(bare.size(), want.size());
    ASSERT_GT(want.size(), 1000u);
    // Every 97th tick, and the two ends.
    std::vector<Tick> kept;
    std::vector<size_t> at;
    for (size_t i = 0; i < bare.size(); i += 97) at.push_back(i);
    at.push_back(bare.size() - 1);
    for (const size_t i : at) kept.push_back(bare[i]);
    exchange->model().DrawBooksOf(index, &kept);
    for (size_t j = 0; j < at.size(); ++j) ExpectSameTick(kept[j], want[at[j]]);
    if (HasFailure()) return;
  }
}

TEST(MinuteTicks, RunningAmountsEndOnTheMinutesTurnover) {
  MarketModel& model = Exchange().model();
  for (const char* symbol : kSymbols) {
    SCOPED_TRACE(symbol);
    const int32_t index = Index(symbol);
    const double multiple =
        Exchange().catalogue().ProductOf(Exchange().catalogue().at(index)).volume_multiple;
    const std::vector<Bar> bars = model.MinuteBars(index, kDays[0]);
    double amount = 0;
    for (int32_t m = 0; m < static_cast<int32_t>(bars.size()); ++m) {
      const Bar& b = bars[m];
      Tick ticks[kTicksPerMinute];
      model.MinuteTicks(index, kDays[0], m, ticks);
      const double before = amount;
      amount +=
          static_cast<double>(b.volume) * (b.open + b.high + b.low + b.close) / 4.0 * multiple;
      ASSERT_EQ(ticks[kTicksPerMinute - 1].amount, amount) << m;
      for (int k = 0; k < kTicksPerMinute; ++k) {
        const Tick& t = ticks[k];
        ASSERT_GE(t.amount, k > 0 ? ticks[k - 1].amount : before) << m << " " << k;
        ASSERT_LE(t.amount, amount) << m << " " << k;
        if (t.volume > 0) {
          ASSERT_DOUBLE_EQ(t.average, t.amount / (static_cast<double>(t.volume) * multiple));
        } else {
          ASSERT_EQ(t.average, t.last_price);
        }
      }
    }
  }
}

TEST(MinuteTicks, ATickReplayBuildsEachMinuteOnce) {
  auto exchange = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  MarketModel& model = exchange->model();
  for (const char* symbol : {"DCE.m2605", "SHFE.cu2601", "CFFEX.IF2601"}) {
    SCOPED_TRACE(symbol);
    const int32_t index = exchange->catalogue().IndexOf(symbol);
    const std::vector<Bar> bars = model.MinuteBars(index, kDays[1]);
    const int64_t built = model.minutes_built();
    int64_t after = bars.front().datetime - 1;
    int64_t ticks = 0;
    // A replay step: the quote and the ticks since the last step.
    for (const Bar& bar : bars) {
      for (int k = 0; k < kTicksPerMinute; ++k) {
        const int64_t now = bar.datetime + k * kTickNano;
        model.QuoteAt(index, now);
        const std::vector<Tick> got = model.Ticks(index, after, now, 1 << 20);
        ASSERT_EQ(got.size(), 1u) << now;
        ASSERT_EQ(got.front().datetime, now);
        after = now;
        ++ticks;
      }
    }
    EXPECT_EQ(ticks, static_cast<int64_t>(bars.size()) * kTicksPerMinute);
    EXPECT_EQ(model.minutes_built() - built, static_cast<int64_t>(bars.size()));
  }
}

// A replay walks forward day after day: the minute cache keeps the day of
// each contract it follows and the day before (which gives the previous
// close and settlement), not every day it left behind. A server, whose
// clients ask for any day, keeps the days it built.
TEST(MinuteTicks, AForwardReplayKeepsTwoMinuteDaysPerContract) {
  const char* const symbols[] = {"DCE.m2605", "SHFE.cu2601", "SHFE.au2602"};
  constexpr int32_t kWalkedDays = 30;
  struct Case {
    const char* name;
    size_t keep;  // 0: as the model is made
    size_t held;
  } cases[] = {
      {"replay", 0, 2 * std::size(symbols)},
      // Each walked day and the day before the first.
      {"server", MarketModel::kServedMinuteDays, (kWalkedDays + 1) * std::size(symbols)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exchange = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
    MarketModel& model = exchange->model();
    if (c.keep != 0) model.KeepMinuteDays(c.keep);
    const TradingCalendar& calendar = exchange->calendar();
    const int32_t last = calendar.IndexOf(kDays[1]);
    for (int32_t i = last - kWalkedDays + 1; i <= last; ++i) {
      const int32_t day = calendar.DayAt(i);
      for (const char* symbol : symbols) {
        const int32_t index = exchange->catalogue().IndexOf(symbol);
        // A replay step at the day's first minute and at its last tick.
        const std::vector<Bar> bars = model.MinuteBars(index, day);
        ASSERT_FALSE(bars.empty()) << symbol << " " << day;
        const int64_t first = bars.front().datetime;
        const int64_t closing = bars.back().datetime + (kTicksPerMinute - 1) * kTickNano;
        model.QuoteAt(index, first);
        ASSERT_EQ(model.Ticks(index, first - 1, first, 1).size(), 1u);
        model.QuoteAt(index, closing);
        ASSERT_EQ(model.Ticks(index, closing - 1, closing, 1).size(), 1u);
      }
    }
    EXPECT_EQ(model.cached_minute_days(), c.held);
  }
}

}  // namespace
}  // namespace md_test
