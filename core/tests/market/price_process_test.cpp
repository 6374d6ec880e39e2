/*
 * Checks that the simulated market model is consistent with itself, across sample symbols of
 * several exchanges and kinds. Minute bars, daily bars and K-lines of other durations must match
 * the ticks or finer bars inside them. Ticks and quotes must respect sessions, price limits and
 * book order. Most tests ask the shared `Exchange()` model, which keeps state such as its
 * forming-bar cache between calls. Several tests also load a second `SimulatedExchange` from the
 * same data folder at `kNow` and require equal results, so earlier queries and cached state must
 * never change an answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "market_fixture.h"

namespace md_test {
namespace {

// Futures of several exchanges, securities, continuous and index symbols
// and an option of a future.
const std::vector<std::string>& Symbols() {
  // Built once, on first call; the option entry is the eighth of those the catalogue lists for
  // DCE.m2605, so the list changes if the catalogue's option order does.
  static const std::vector<std::string> symbols = [] {
    std::vector<std::string> s = {"SHFE.cu2601", "SHFE.au2602", "CZCE.SR605", "CFFEX.IF2601",
                                  "SSE.510050",  "SSE.000300",  "MAIN@DCE.m", "INDEX@SHFE.rb"};
    const Catalogue& cat = Exchange().catalogue();
    s.push_back(cat.at(cat.OptionsOf(Index("DCE.m2605")).at(7)).symbol);
    return s;
  }();
  return symbols;
}

// Day numbers from `DaysFromCivil` are the day keys passed to `MinuteBars`, `MinuteTicks`, `Daily`
// and `Settlement`.
int32_t Day(int y, int m, int d) {
  return DaysFromCivil(y, m, d);
}

TEST(PriceProcess, MinuteBarsAreTheExtremesOfTheirTicks) {
  MarketModel& model = Exchange().model();
  for (const std::string& symbol : Symbols()) {
    SCOPED_TRACE(symbol);
    const int32_t i = Index(symbol.c_str());
    ASSERT_GE(i, 0);
    const auto bars = model.MinuteBars(i, Day(2025, 12, 9));
    ASSERT_FALSE(bars.empty());
    // `MinuteTicks` fills exactly one minute of ticks, and the bar must agree with all of them:
    // open from the first tick, close from the last, extremes over every tick.
    Tick ticks[kTicksPerMinute];
    // Samples the first, second, middle and last minute; with 10 bars that is minutes 0, 1, 5 and
    // 9.
    for (int32_t m :
         {0, 1, static_cast<int32_t>(bars.size() / 2), static_cast<int32_t>(bars.size() - 1)}) {
      model.MinuteTicks(i, Day(2025, 12, 9), m, ticks);
      double high = -INFINITY, low = INFINITY;
      for (const Tick& t : ticks)
        high = std::max(high, t.last_price), low = std::min(low, t.last_price);
      // A tick's volume is the day's running total, so a minute's volume is its last tick's total
      // minus the previous minute's last total (for example 135 − 120 = 15). Minute 0 subtracts
      // nothing because the day's total starts from zero.
      const int64_t before = m == 0 ? 0 : [&] {
        Tick prev[kTicksPerMinute];
        model.MinuteTicks(i, Day(2025, 12, 9), m - 1, prev);
        return prev[kTicksPerMinute - 1].volume;
      }();
      EXPECT_EQ(ticks[0].datetime, bars[m].datetime);
      EXPECT_EQ(ticks[0].last_price, bars[m].open);
      EXPECT_EQ(ticks[kTicksPerMinute - 1].last_price, bars[m].close);
      EXPECT_EQ(high, bars[m].high) << "minute " << m;
      EXPECT_EQ(low, bars[m].low) << "minute " << m;
      EXPECT_EQ(ticks[kTicksPerMinute - 1].volume - before, bars[m].volume);
      EXPECT_EQ(ticks[0].open_interest, bars[m].open_oi);
      EXPECT_EQ(ticks[kTicksPerMinute - 1].open_interest, bars[m].close_oi);
    }
  }
}

TEST(PriceProcess, DailyBarsAggregateTheirMinuteBars) {
  MarketModel& model = Exchange().model();
  for (const std::string& symbol : Symbols()) {
    // Three separate days per symbol; the daily bar must be exactly the aggregate of that day's
    // minute bars: first open, last close, extremes, summed volume, first and last open interest.
    for (const int32_t day : {Day(2025, 12, 1), Day(2025, 12, 5), Day(2025, 12, 8)}) {
      SCOPED_TRACE(symbol + " " + CompactDate(day));
      const int32_t i = Index(symbol.c_str());
      const auto bars = model.MinuteBars(i, day);
      ASSERT_FALSE(bars.empty());
      DayBar daily;
      ASSERT_TRUE(model.Daily(i, day, &daily));
      double high = -INFINITY, low = INFINITY;
      int64_t volume = 0;
      for (const Bar& b : bars)
        high = std::max(high, b.high), low = std::min(low, b.low), volume += b.volume;
      EXPECT_EQ(bars.front().open, daily.open);
      EXPECT_EQ(bars.back().close, daily.close);
      EXPECT_EQ(high, daily.high);
      EXPECT_EQ(low, daily.low);
      EXPECT_EQ(volume, daily.volume);
      EXPECT_EQ(bars.front().open_oi, daily.open_oi);
      EXPECT_EQ(bars.back().close_oi, daily.close_oi);
    }
  }
}

// K-lines of any duration are the aggregate of the finer data inside them.
TEST(PriceProcess, KlinesOfAnyDurationAgree) {
  MarketModel& model = Exchange().model();
  const int32_t i = Index("SHFE.cu2601");
  const int64_t end = LocalTime(2025, 12, 9, 15, 0);
  // 300 minutes ending at the close cover the ten 5-minute bars (50 minutes) and ten 15-minute
  // bars (150 minutes), so every minute those bars need is in `minutes`.
  const auto minutes = model.Klines(i, 60 * kNanoPerSecond, end, 300);
  ASSERT_EQ(minutes.size(), 300u);
  const struct {
    int64_t seconds;
    int per_bar;  // minute bars per bar
  } cases[] = {{300, 5}, {900, 15}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.seconds);
    const auto bars = model.Klines(i, tc.seconds * kNanoPerSecond, end, 10);
    ASSERT_EQ(bars.size(), 10u);
    for (const Bar& b : bars) {
      double high = -INFINITY, low = INFINITY;
      int64_t volume = 0;
      int n = 0;
      for (const Bar& m : minutes) {
        // Each bar covers the half-open span [datetime, datetime + duration). Requiring exactly
        // `per_bar` minutes inside it shows the coarse bars are aligned on the same minute grid.
        if (m.datetime < b.datetime || m.datetime >= b.datetime + tc.seconds * kNanoPerSecond)
          continue;
        high = std::max(high, m.high), low = std::min(low, m.low), volume += m.volume, ++n;
      }
      EXPECT_EQ(n, tc.per_bar);
      EXPECT_EQ(b.high, high);
      EXPECT_EQ(b.low, low);
      EXPECT_EQ(b.volume, volume);
    }
  }
  // Seven-second bars are made from ticks.
  const auto ticks = model.Ticks(i, end - 70 * kNanoPerSecond, end, 1000);
  const auto bars = model.Klines(i, 7 * kNanoPerSecond, end, 5);
  ASSERT_EQ(bars.size(), 5u);
  for (const Bar& b : bars) {
    double high = -INFINITY, low = INFINITY;
    for (const Tick& t : ticks) {
      if (t.datetime >= b.datetime && t.datetime < b.datetime + 7 * kNanoPerSecond) {
        high = std::max(high, t.last_price), low = std::min(low, t.last_price);
      }
    }
    EXPECT_EQ(b.high, high);
    EXPECT_EQ(b.low, low);
  }
  // Daily K-lines are the daily bars.
  const auto days = model.Klines(i, 86400 * kNanoPerSecond, end, 3);
  ASSERT_EQ(days.size(), 3u);
  DayBar d;
  ASSERT_TRUE(model.Daily(i, Day(2025, 12, 9), &d));
  EXPECT_EQ(days.back().datetime, LocalMidnight(Day(2025, 12, 9)));
  EXPECT_EQ(days.back().high, d.high);
  EXPECT_EQ(days.back().volume, d.volume);
}

TEST(PriceProcess, TicksExistOnlyInsideSessions) {
  MarketModel& model = Exchange().model();
  const Catalogue& cat = Exchange().catalogue();
  for (const char* symbol : {"SHFE.au2602", "DCE.jd2605", "CFFEX.T2603", "SSE.600519"}) {
    SCOPED_TRACE(symbol);
    const int32_t i = Index(symbol);
    // The schedule is built for one trading day from the contract's session and the calendar.
    // Asking from one nanosecond before its begin must still return exactly `schedule.ticks()`
    // ticks, each inside one half-open interval.
    const int32_t day = Day(2025, 12, 8);  // a Monday: the night session is on Friday evening
    const DaySchedule schedule(cat.SessionOf(cat.at(i)), cat.calendar(), day);
    const auto ticks = model.Ticks(i, schedule.begin() - 1, schedule.end(), 1'000'000);
    EXPECT_EQ(static_cast<int64_t>(ticks.size()), schedule.ticks());
    for (const Tick& t : ticks) {
      const bool inside = std::any_of(
          schedule.intervals().begin(), schedule.intervals().end(),
          [&](const auto& in) { return t.datetime >= in.begin && t.datetime < in.end; });
      ASSERT_TRUE(inside) << t.datetime;
    }
  }
}

TEST(PriceProcess, QuotesStandStillOutsideSessions) {
  MarketModel& model = Exchange().model();
  const int32_t cu = Index("SHFE.cu2601");
  struct Case {
    int64_t at;
    int64_t last_tick;  // the tick the quote must show
  } cases[] = {
      {LocalTime(2025, 12, 9, 10, 20), LocalTime(2025, 12, 9, 10, 14, 59) + kTickNano},  // break
      {LocalTime(2025, 12, 9, 18, 0), LocalTime(2025, 12, 9, 14, 59, 59) + kTickNano},   // evening
      {LocalTime(2025, 12, 13, 12, 0), LocalTime(2025, 12, 13, 0, 59, 59) + kTickNano},  // Saturday
      {LocalTime(2025, 12, 14, 20, 0), LocalTime(2025, 12, 13, 0, 59, 59) + kTickNano},  // Sunday
  };
  for (const auto& tc : cases) {
    const QuoteData q = model.QuoteAt(cu, tc.at);
    EXPECT_EQ(q.datetime, tc.last_tick);
  }
  // After the day's last session the close and settlement are known.
  const QuoteData evening = model.QuoteAt(cu, LocalTime(2025, 12, 9, 18, 0));
  DayBar d;
  ASSERT_TRUE(model.Daily(cu, Day(2025, 12, 9), &d));
  EXPECT_EQ(evening.close, d.close);
  EXPECT_EQ(evening.settlement, model.Settlement(cu, Day(2025, 12, 9)));
  // At 14:00 the day's session is still running, so the close is not yet known and reads as NaN.
  EXPECT_TRUE(std::isnan(model.QuoteAt(cu, LocalTime(2025, 12, 9, 14, 0)).close));
  // The night session belongs to the next trading day.
  EXPECT_EQ(model.QuoteAt(cu, LocalTime(2025, 12, 9, 21, 30)).trading_day, Day(2025, 12, 10));
}

TEST(PriceProcess, QuotesStayInsideTheirLimitsAndBook) {
  MarketModel& model = Exchange().model();
  for (const std::string& symbol : Symbols()) {
    SCOPED_TRACE(symbol);
    const int32_t i = Index(symbol.c_str());
    // Steps of 17 minutes fall at shifting offsets within minutes and land in the morning, the
    // break and the afternoon.
    for (int64_t t = LocalTime(2025, 12, 9, 9, 0); t < LocalTime(2025, 12, 9, 15, 0);
         t += 17 * kNanoPerMinute) {
      const QuoteData q = model.QuoteAt(i, t);
      ASSERT_NE(q.datetime, 0);
      EXPECT_GE(q.highest, q.last_price);
      EXPECT_LE(q.lowest, q.last_price);
      // A NaN upper limit marks a symbol without price limits; only then are the limit checks
      // skipped.
      if (!std::isnan(q.upper_limit)) {
        EXPECT_LE(q.highest, q.upper_limit);
        EXPECT_GE(q.lowest, q.lower_limit);
      }
      // A NaN best bid means an empty book. Otherwise the book must not be crossed, must straddle
      // the last price, and the five bid levels must fall strictly.
      if (!std::isnan(q.bid_price[0])) {
        EXPECT_LT(q.bid_price[0], q.ask_price[0]);
        EXPECT_LE(q.bid_price[0], q.last_price);
        EXPECT_GE(q.ask_price[0], q.last_price);
        for (int k = 1; k < 5; ++k) EXPECT_LT(q.bid_price[k], q.bid_price[k - 1]);
      }
      EXPECT_GT(q.pre_settlement, 0);
    }
  }
}

TEST(PriceProcess, TheSameClockGivesTheSameData) {
  // A second exchange loaded from the same data at the same clock must reproduce ticks and daily
  // closes exactly, so generation depends only on data and clock.
  auto other = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  for (const std::string& symbol : Symbols()) {
    SCOPED_TRACE(symbol);
    const int32_t a = Index(symbol.c_str());
    const int32_t b = other->catalogue().IndexOf(symbol);
    const auto ta = Exchange().model().Ticks(a, kNow - 3 * kNanoPerMinute, kNow, 400);
    const auto tb = other->model().Ticks(b, kNow - 3 * kNanoPerMinute, kNow, 400);
    ASSERT_EQ(ta.size(), tb.size());
    for (size_t k = 0; k < ta.size(); ++k) {
      EXPECT_EQ(ta[k].datetime, tb[k].datetime);
      EXPECT_EQ(ta[k].last_price, tb[k].last_price);
      EXPECT_EQ(ta[k].volume, tb[k].volume);
      EXPECT_EQ(ta[k].amount, tb[k].amount);
      EXPECT_EQ(ta[k].bid_volume[2], tb[k].bid_volume[2]);
    }
    const auto da = Exchange().model().Klines(a, kNanoPerDay, kNow, 50);
    const auto db = other->model().Klines(b, kNanoPerDay, kNow, 50);
    ASSERT_EQ(da.size(), db.size());
    for (size_t k = 0; k < da.size(); ++k) EXPECT_EQ(da[k].close, db[k].close);
  }
}

TEST(PriceProcess, KlinesAskedTickAfterTickMatchOnesBuiltAnew) {
  // `walker` is asked tick after tick, so its forming bar is brought
  // forward; `fresh` alternates two counts, so it builds its bars anew.
  MarketModel& walker = Exchange().model();
  auto other = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  MarketModel& fresh = other->model();
  // 7-second bars come from ticks; 60 and 300 seconds exercise the minute path.
  for (const int64_t seconds : {7, 60, 300}) {
    for (const std::string& symbol : Symbols()) {
      SCOPED_TRACE(symbol + " " + std::to_string(seconds) + " s");
      const int32_t a = Index(symbol.c_str());
      const int32_t b = other->catalogue().IndexOf(symbol);
      const int64_t duration = seconds * kNanoPerSecond;
      // 12 minutes at half-second steps is 1441 instants per symbol and duration. Asking `fresh`
      // for 5 bars, then 4, keeps it from advancing one cached series.
      for (int64_t t = kNow - 12 * kNanoPerMinute; t <= kNow; t += kNanoPerSecond / 2) {
        const auto got = walker.Klines(a, duration, t, 4);
        fresh.Klines(b, duration, t, 5);
        const auto want = fresh.Klines(b, duration, t, 4);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
          ASSERT_EQ(got[k].datetime, want[k].datetime) << t;
          // Bars are compared byte for byte, so any field the incremental path leaves different
          // from a rebuilt bar fails here.
          ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(Bar)), 0) << t << " bar " << k;
        }
      }
    }
  }
}

TEST(PriceProcess, KlinesAskedAtEachMinuteOpenMatchOnesBuiltAnew) {
  // A bar-driven replay asks at the first tick of every minute: `walker`
  // completes the minute before and opens the next bar in place. The span
  // crosses a night session, a day's open, a mid-morning break and the
  // close; 12-hour bars reach back into the day before.
  MarketModel& walker = Exchange().model();
  auto other = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  MarketModel& fresh = other->model();
  for (const int64_t minutes : {1, 5, 15, 60, 240, 720}) {
    for (const std::string& symbol : Symbols()) {
      SCOPED_TRACE(symbol + " " + std::to_string(minutes) + " min");
      const int32_t a = Index(symbol.c_str());
      const int32_t b = other->catalogue().IndexOf(symbol);
      const int64_t duration = minutes * kNanoPerMinute;
      // The span runs from 26 hours before `kNow` to 6 hours after, at one-minute steps, 1921
      // instants. The 720-minute bars reach back into the previous day.
      for (int64_t t = kNow - 26 * kNanoPerHour; t <= kNow + 6 * kNanoPerHour;
           t += kNanoPerMinute) {
        const auto got = walker.Klines(a, duration, t, 3);
        fresh.Klines(b, duration, t, 4);
        const auto want = fresh.Klines(b, duration, t, 3);
        ASSERT_EQ(got.size(), want.size()) << t;
        for (size_t k = 0; k < got.size(); ++k) {
          ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(Bar)), 0) << t << " bar " << k;
        }
      }
    }
  }
}

TEST(PriceProcess, TheFormingBarCacheStaysWithinItsBounds) {
  // Each duration asked for is a series of its own in the cache; once
  // bounded, the ones asked for longest ago go first, and their bars are
  // built anew. Unbounded, as a replay has it, the cache keeps them all.
  struct CacheCase {
    const char* name;
    bool bounded;
    int32_t durations;
    int32_t count;
    // Expected number of cached series after the queries.
    size_t series;
    // Expected total of cached bars across those series.
    int64_t bars;
  };
  // Bounded: 100 durations keep `kFormingSeries` series of 10 bars; six series of 300,000 bars
  // keep three, 900,000 bars; one series longer than `kFormingBars` keeps nothing. Unbounded: 100
  // series of 10 bars are all kept, 1,000 bars, and the single long series is kept whole.
  const CacheCase cases[] = {
      {"many short series", true, 100, 10, MarketModel::kFormingSeries,
       10 * static_cast<int64_t>(MarketModel::kFormingSeries)},
      {"a few long series", true, 6, 300'000, 3, 900'000},
      {"one series longer than the bound", true, 1, MarketModel::kFormingBars + 1, 0, 0},
      {"many short series, unbounded", false, 100, 10, 100, 1'000},
      {"one long series, unbounded", false, 1, MarketModel::kFormingBars + 1, 1,
       MarketModel::kFormingBars + 1},
  };
  const int32_t symbol = Index("SHFE.cu2601");
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case loads its own exchange, so the counts start from an empty cache.
    auto exchange = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
    MarketModel& model = exchange->model();
    // The bound applies only to queries made after this call.
    if (c.bounded) model.BoundFormingCache();
    for (int32_t k = 1; k <= c.durations; ++k)
      model.Klines(symbol, k * kNanoPerMinute, kNow, c.count);
    EXPECT_EQ(model.forming_series(), c.series);
    EXPECT_EQ(model.forming_bars(), c.bars);
    // The first series, dropped or not, and its next tick: as built anew.
    auto other = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
    // Durations run from one minute upward, so the one-minute series was asked for first and is
    // the first to go. Whether it was dropped or kept, it must match a fresh model at `kNow` and
    // half a second later.
    for (const int64_t t : {kNow, kNow + kNanoPerSecond / 2}) {
      const auto got = model.Klines(symbol, kNanoPerMinute, t, c.count);
      const auto want = other->model().Klines(symbol, kNanoPerMinute, t, c.count);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(Bar)), 0);
    }
  }
}

TEST(PriceProcess, QuotesOfAContinuousSymbolAndItsContractMatchOnesAskedAlone) {
  // `walker` is asked for the continuous symbol, its contract and another
  // contract at each instant; each of the others is asked for one symbol.
  MarketModel& walker = Exchange().model();
  // The empty middle entry is never looked up. Its symbol is the contract `of_main.source` names,
  // the one the continuous symbol follows at that instant.
  const std::vector<std::string> symbols = {"MAIN@SHFE.cu", "", "SHFE.au2602"};
  std::vector<std::unique_ptr<SimulatedExchange>> alone;
  // One separate exchange per entry, each asked only about its own symbol, gives the answers the
  // shared model must reproduce.
  for (size_t i = 0; i < symbols.size(); ++i)
    alone.push_back(SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow));
  const int32_t main = Index("MAIN@SHFE.cu");
  for (int64_t t = kNow - 2 * kNanoPerMinute; t <= kNow + kNanoPerMinute;
       t += 7 * kNanoPerSecond / 2) {
    const QuoteData of_main = walker.QuoteAt(main, t);
    for (size_t i = 0; i < symbols.size(); ++i) {
      // Index 0 is the continuous symbol itself; index 1 is its current contract, which can change
      // with `t`; index 2 is an unrelated contract.
      const int32_t a = i == 0 ? main : i == 1 ? of_main.source : Index(symbols[i].c_str());
      const std::string& symbol = i == 1 ? Exchange().catalogue().at(a).symbol : symbols[i];
      SCOPED_TRACE(symbol + " at " + std::to_string(t));
      // The continuous symbol's quote is reused rather than asked again, so the shared model sees
      // all three symbols queried in this order at each instant.
      const QuoteData got = i == 0 ? of_main : walker.QuoteAt(a, t);
      const QuoteData want = alone[i]->model().QuoteAt(alone[i]->catalogue().IndexOf(symbol), t);
      EXPECT_EQ(got.datetime, want.datetime);
      EXPECT_EQ(got.last_price, want.last_price);
      EXPECT_EQ(got.volume, want.volume);
      EXPECT_EQ(got.amount, want.amount);
      EXPECT_EQ(got.bid_price[0], want.bid_price[0]);
      EXPECT_EQ(got.ask_volume[4], want.ask_volume[4]);
      EXPECT_EQ(got.trading_day, want.trading_day);
      EXPECT_EQ(got.upper_limit, want.upper_limit);
      EXPECT_EQ(got.source, want.source);
    }
  }
}

TEST(PriceProcess, OptionsFollowTheirUnderlying) {
  MarketModel& model = Exchange().model();
  const Catalogue& cat = Exchange().catalogue();
  const int32_t etf = Index("SSE.510050");
  int checked = 0;
  for (const int32_t o : cat.OptionsOf(etf)) {
    const Contract& c = cat.at(o);
    // Expired options are skipped and not counted.
    if (c.expired) continue;
    const QuoteData q = model.QuoteAt(o, kNow);
    const QuoteData u = model.QuoteAt(etf, kNow);
    // `option_class` 1 takes underlying minus strike as intrinsic value; any other class takes
    // strike minus underlying.
    const double intrinsic =
        c.option_class == 1 ? u.last_price - c.strike : c.strike - u.last_price;
    // One price tick of slack allows a last price rounded down below the intrinsic value.
    EXPECT_GE(q.last_price + cat.ProductOf(c).price_tick, std::max(intrinsic, 0.0)) << c.symbol;
    ++checked;
  }
  // Requires more than 20 unexpired options checked, so an empty or nearly empty option list
  // cannot pass.
  EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace md_test
