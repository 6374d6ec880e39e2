// K-lines of durations that are no whole number of minutes: each bar holds
// exactly what its ticks hold, and building them costs the minutes a bar
// starts in, not every tick of the span.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "market_fixture.h"

namespace md_test {
namespace {

// The bar [start, start + duration) of `contract` as complete at `end`,
// merged tick by tick from the model's ticks, oldest first.
Bar FromTicks(MarketModel& model, int32_t contract, int64_t start, int64_t duration, int64_t end) {
  const int64_t last = std::min(start + (duration - 1), end);
  // The tick before the bar: a tick's volume is its day's running total.
  const auto before =
      model.Ticks(contract, std::numeric_limits<int64_t>::min(), start - 1, /*max_count=*/1);
  int64_t volume_before = before.empty() ? 0 : before.front().volume;
  Bar bar;
  bool empty = true;
  for (int64_t from = start - 1; from < last;) {
    const int64_t upto = std::min(last, from + kNanoPerDay);
    for (const Tick& t : model.Ticks(contract, from, upto, 1 << 20)) {
      // A new trading day starts its running total again.
      const int64_t traded = t.volume < volume_before ? t.volume : t.volume - volume_before;
      volume_before = t.volume;
      if (empty) {
        bar = {start,        t.last_price, t.last_price,    t.last_price,
               t.last_price, traded,       t.open_interest, t.open_interest};
        empty = false;
        continue;
      }
      bar.high = std::max(bar.high, t.last_price);
      bar.low = std::min(bar.low, t.last_price);
      bar.close = t.last_price;
      bar.volume += traded;
      bar.close_oi = t.open_interest;
    }
    from = upto;
  }
  return bar;
}

TEST(OddDurationKlines, EachBarHoldsItsTicksAndCostsTheMinutesBarsStartIn) {
  MarketModel& model = Exchange().model();
  const Catalogue& cat = Exchange().catalogue();
  const std::string option = cat.at(cat.OptionsOf(Index("DCE.m2605")).at(7)).symbol;
  const int64_t day = kNanoPerDay;
  const int64_t close = LocalTime(2025, 12, 9, 15, 0);
  const int64_t night = LocalTime(2025, 12, 10, 0, 30);  // a bar starts at midnight, just before
  const struct {
    std::string symbol;
    int64_t duration;
    int64_t end;
    int32_t count;
  } cases[] = {
      {"SHFE.cu2601", day + 1, kNow, 4},
      {"SHFE.cu2601", day - 1, kNow, 4},
      {"SHFE.cu2601", day + 1, night, 3},
      {"SHFE.au2602", 30 * day + 1, kNow, 2},
      {"SHFE.cu2601", (int64_t{1} << 53) + 1, close, 1},
      {"SSE.510050", day + 1, close, 3},
      {"MAIN@DCE.m", day - 1, kNow, 3},
      {option, day + 1, kNow, 3},
      {"CZCE.SR605", 7 * kNanoPerSecond, kNow, 5},
      {"CFFEX.IF2601", 90 * kNanoPerSecond + 1, close, 5},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol + " " + std::to_string(tc.duration) + " ns at " +
                 std::to_string(tc.end));
    const int32_t i = Index(tc.symbol.c_str());
    ASSERT_GE(i, 0);
    const int64_t built = model.minutes_built();
    const auto bars = model.Klines(i, tc.duration, tc.end, tc.count);
    // A bar starts in at most one minute, and the newest may end in one.
    EXPECT_LE(model.minutes_built() - built, tc.count + 1);
    ASSERT_EQ(static_cast<int32_t>(bars.size()), tc.count);
    for (const Bar& got : bars) {
      SCOPED_TRACE(got.datetime);
      EXPECT_EQ(got.datetime, BarKey(got.datetime, tc.duration) * tc.duration - kLocalOffsetNano);
      const Bar want = FromTicks(model, i, got.datetime, tc.duration, tc.end);
      EXPECT_EQ(got.datetime, want.datetime);
      EXPECT_EQ(got.open, want.open);
      EXPECT_EQ(got.high, want.high);
      EXPECT_EQ(got.low, want.low);
      EXPECT_EQ(got.close, want.close);
      EXPECT_EQ(got.volume, want.volume);
      EXPECT_EQ(got.open_oi, want.open_oi);
      EXPECT_EQ(got.close_oi, want.close_oi);
    }
  }
}

}  // namespace
}  // namespace md_test
