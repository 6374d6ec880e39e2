// The server's rows come from a forming-bar cache that keeps within its
// bounds however many K-line series clients ask for, and a symbol's next
// tick is known without reading its ticks.
#include "market_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/market/market_model.h"
#include "vexa/market/recorded_data.h"
#include "vexa/market/simulated_exchange.h"

namespace vexa::mdlink {
namespace {

constexpr int64_t kInSession = 1749607200LL * 1'000'000'000LL;  // 2025-06-11 10:00 +08

TEST(MarketRows, KeepTheFormingBarCacheOfTheirExchangeBounded) {
  auto exchange =
      market::SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kInSession);
  MarketRows rows(*exchange, nullptr);
  for (int64_t minutes = 1; minutes <= 100; ++minutes) {
    ASSERT_EQ(rows.LastBars("SHFE.cu2508", minutes * 60 * kNanoPerSecond, kInSession, 10).size(),
              10u);
  }
  EXPECT_EQ(exchange->model().forming_series(), market::MarketModel::kFormingSeries);
}

// Beijing time.
int64_t At(int month, int day, int hour, int minute, int64_t second_ms = 0) {
  return LocalMidnight(DaysFromCivil(2025, month, day)) + hour * kNanoPerHour +
         minute * kNanoPerMinute + second_ms * (kNanoPerSecond / 1000);
}

TEST(MarketRows, KnowWhenASymbolCanTickNext) {
  // Listed up to August, so that a contract not yet listed is known.
  auto exchange = market::SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data",
                                                  kInSession, At(8, 31, 0, 0));
  auto recorded = std::make_shared<market::recorded::RecordedData>();
  std::vector<market::Tick> ticks(2);
  ticks[0].datetime = At(6, 11, 9, 0, 500);
  ticks[1].datetime = At(6, 11, 9, 0, 1500);
  recorded->PutTicks("SHFE.cu2509", ticks);
  MarketRows rows(*exchange, recorded);
  constexpr int64_t kNever = MarketRows::kNoMoreTicks;
  struct Case {
    std::string symbol;
    int64_t now;
    int64_t due;
  };
  // 2025-06-11 is a Wednesday. SHFE.cu trades 21:00-01:00, 09:00-10:15,
  // 10:30-11:30 and 13:30-15:00, a tick every 500 ms; DCE.m at night until
  // 23:00.
  const Case cases[] = {
      // In a session: the next tick of the grid, strictly after `now`.
      {"SHFE.cu2508", At(6, 11, 10, 0, 100), At(6, 11, 10, 0, 500)},
      {"SHFE.cu2508", At(6, 11, 10, 0, 500), At(6, 11, 10, 0, 1000)},
      {"MAIN@SHFE.al", At(6, 11, 10, 0, 100), At(6, 11, 10, 0, 500)},
      // Breaks: the next period's open.
      {"SHFE.cu2508", At(6, 11, 10, 14, 59'500), At(6, 11, 10, 30)},
      {"SHFE.cu2508", At(6, 11, 12, 0), At(6, 11, 13, 30)},
      {"SHFE.cu2508", At(6, 11, 8, 59, 58'000), At(6, 11, 9, 0)},
      // The day's end, without a tick: the close and the settlement.
      {"SHFE.cu2508", At(6, 11, 14, 59, 59'500), At(6, 11, 15, 0)},
      // Then the night session of the next trading day.
      {"SHFE.cu2508", At(6, 11, 15, 0), At(6, 11, 21, 0)},
      {"DCE.m2509", At(6, 11, 23, 0), At(6, 12, 9, 0)},
      // Friday night opens Monday's trading day; the weekend waits for it.
      {"SHFE.cu2508", At(6, 13, 15, 0), At(6, 13, 21, 0)},
      {"SHFE.cu2508", At(6, 14, 2, 0), At(6, 16, 9, 0)},
      // Its last trading day, 15 August: nothing after its end.
      {"SHFE.cu2508", At(8, 15, 14, 59, 59'500), At(8, 15, 15, 0)},
      {"SHFE.cu2508", At(8, 15, 15, 0), kNever},
      {"SHFE.cu2501", At(6, 11, 10, 0), kNever},
      // Not listed yet: its first session, the night before its first
      // trading day (16 July, after SHFE.cu2507's last).
      {"SHFE.cu2607", At(6, 11, 10, 0), At(7, 15, 21, 0)},
      // Recorded: the next recorded tick, then none.
      {"SHFE.cu2509", At(6, 11, 8, 0), At(6, 11, 9, 0, 500)},
      {"SHFE.cu2509", At(6, 11, 9, 0, 500), At(6, 11, 9, 0, 1500)},
      {"SHFE.cu2509", At(6, 11, 9, 0, 1500), kNever},
      // A main contract of a product with recorded contracts follows them.
      {"MAIN@SHFE.cu", At(6, 11, 8, 0), At(6, 11, 9, 0, 500)},
      {"MAIN@SHFE.cu", At(6, 11, 9, 0, 1500), kNever},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows.NextTickDue(c.symbol, c.now), c.due) << c.symbol << " " << c.now;
  }
}

TEST(MarketRows, CountTheRowsTheyGiveWithoutBuildingATick) {
  auto exchange =
      market::SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kInSession);
  auto recorded = std::make_shared<market::recorded::RecordedData>();
  std::vector<market::Tick> ticks(2);
  ticks[0].datetime = At(6, 11, 9, 0, 500);
  ticks[1].datetime = At(6, 11, 9, 0, 1500);
  recorded->PutTicks("SHFE.cu2509", ticks);
  std::vector<market::Bar> bars(3);
  for (int m = 0; m < 3; ++m) bars[m].datetime = At(6, 11, 9, m);
  recorded->PutBars("SHFE.cu2509", 60 * kNanoPerSecond, bars);
  MarketRows rows(*exchange, recorded);
  struct Case {
    std::string symbol;
    int64_t duration;
    int64_t after;
    int64_t upto;
    int64_t count;
  };
  // SHFE.cu trades 21:00-01:00 the evening before, 09:00-10:15, 10:30-11:30
  // and 13:30-15:00: 465 minutes a day, a tick every 500 ms. Monday 9 June's
  // trading day starts on Friday night.
  const int64_t day = kNanoPerDay;
  const Case cases[] = {
      {"SHFE.cu2508", 0, At(6, 9, 20, 0), At(6, 10, 15, 0), 465 * 120},
      {"SHFE.cu2508", 0, At(6, 10, 10, 14, 59'000), At(6, 10, 10, 30), 2},
      {"SHFE.cu2508", 60 * kNanoPerSecond, At(6, 9, 20, 0), At(6, 10, 15, 0), 465},
      // Bars after 14:00 up to the 14:59 one, complete at 14:59:59.999999999.
      {"SHFE.cu2508", 60 * kNanoPerSecond, At(6, 10, 14, 0), At(6, 10, 15, 0) - 1, 59},
      {"SHFE.cu2508", 60 * kNanoPerSecond, At(6, 10, 14, 0), At(6, 10, 15, 0) - 2, 58},
      // Seven-second bars (counted from the epoch) start at 11:29:00 that
      // day: those from 11:29:07 to 11:29:56 hold the morning's last ticks.
      {"SHFE.cu2508", 7 * kNanoPerSecond, At(6, 10, 11, 29), At(6, 10, 13, 30), 8},
      // Days a few nanoseconds after midnight: Friday 6 June, the night into
      // Saturday, none on Sunday, Monday 9 and Tuesday 10; Wednesday's is not
      // complete at 10:00.
      {"SHFE.cu2508", day + 1, At(6, 5, 12, 0), kInSession, 4},
      {"MAIN@SHFE.al", day + 1, At(6, 5, 12, 0), kInSession, 4},
      // Recorded rows: a bar is complete at its last instant.
      {"SHFE.cu2509", 0, At(6, 11, 9, 0, 500), kInSession, 1},
      {"SHFE.cu2509", 60 * kNanoPerSecond, At(6, 11, 8, 0), At(6, 11, 9, 3) - 1, 3},
      {"SHFE.cu2509", 60 * kNanoPerSecond, At(6, 11, 8, 0), At(6, 11, 9, 3) - 2, 2},
      // A main contract of a product with recorded contracts shows their rows.
      {"MAIN@SHFE.cu", 0, At(6, 11, 9, 0, 500), kInSession, 1},
      {"MAIN@SHFE.cu", 60 * kNanoPerSecond, At(6, 11, 8, 0), At(6, 11, 9, 3) - 1, 3},
  };
  market::MarketModel& model = exchange->model();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol + " " + std::to_string(c.duration) + " ns after " +
                 std::to_string(c.after));
    const int64_t built = model.minutes_built();
    EXPECT_EQ(rows.CountRows(c.symbol, c.duration, c.after, c.upto, kMaxRows), c.count);
    EXPECT_EQ(model.minutes_built(), built);
    const size_t given = c.duration == 0
                             ? rows.TicksAfter(c.symbol, c.after, c.upto).size()
                             : rows.BarsAfter(c.symbol, c.duration, c.after, c.upto).size();
    EXPECT_EQ(static_cast<int64_t>(given), c.count);
  }
  // More than an answer holds, since the contract was listed: counting
  // stops past the bound, and builds no tick.
  for (const int64_t duration : {int64_t{0}, kNanoPerSecond, 3 * kNanoPerSecond + 1}) {
    SCOPED_TRACE(duration);
    const int64_t built = model.minutes_built();
    EXPECT_GT(rows.CountRows("SHFE.cu2508", duration, 0, kInSession, kMaxRows), kMaxRows);
    EXPECT_EQ(model.minutes_built(), built);
    const size_t given = duration == 0
                             ? rows.TicksAfter("SHFE.cu2508", 0, kInSession).size()
                             : rows.BarsAfter("SHFE.cu2508", duration, 0, kInSession).size();
    EXPECT_EQ(given, static_cast<size_t>(kMaxRows) + 1);
  }
}

// The day fields a quote feed sends.
std::string DayText(const std::optional<market::QuoteData>& q) {
  if (!q) return {};
  std::string text = std::to_string(q->trading_day);
  for (double v : {q->open, q->close, q->settlement, q->upper_limit, q->lower_limit,
                   q->pre_settlement, q->pre_close}) {
    text += " " + std::to_string(v);
  }
  return text + " " + std::to_string(q->pre_open_interest) + " " + std::to_string(q->open_oi);
}

TEST(MarketRows, HaveNoTickNorNewDayFieldsBeforeTheNextDueTime) {
  auto exchange =
      market::SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kInSession);
  MarketRows rows(*exchange, nullptr);
  const market::Catalogue& catalogue = exchange->catalogue();
  const std::string option =
      catalogue.at(catalogue.OptionsOf(catalogue.IndexOf("SHFE.cu2508")).front()).symbol;
  // Night sessions to 01:00 and to 23:00, a day-only product, a continuous
  // symbol, an option; from Wednesday over the weekend to Tuesday, at odd
  // steps that fall inside and between sessions.
  for (const std::string& symbol :
       {std::string("SHFE.cu2508"), std::string("DCE.m2509"), std::string("CFFEX.IF2506"),
        std::string("MAIN@SHFE.cu"), option}) {
    for (int64_t now = At(6, 11, 0, 0); now < At(6, 17, 0, 0); now += 7 * kNanoPerMinute + 333) {
      const int64_t due = rows.NextTickDue(symbol, now);
      ASSERT_GT(due, now);
      const int64_t until = std::min(due, now + 5 * kNanoPerDay) - 1;
      EXPECT_TRUE(rows.TicksAfter(symbol, now, until).empty()) << symbol << " " << now;
      EXPECT_EQ(DayText(rows.DayFields(symbol, now)), DayText(rows.DayFields(symbol, until)))
          << symbol << " " << now;
    }
  }
}

}  // namespace
}  // namespace vexa::mdlink
