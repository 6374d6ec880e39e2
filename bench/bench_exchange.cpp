// The simulated exchange's price process: one trading day of 500 ms ticks
// for one symbol, the same day as a bar-driven replay reads it, and 8,000
// daily bars.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "vexa/base/civil_date.h"
#include "vexa/market/simulated_exchange.h"

namespace {

using namespace vexa;
using namespace vexa::market;

std::string RunPath() {
  const char* env = std::getenv("LUMAK2_RUN_PATH");
  return env ? env : "python/lumak2/data";
}

const int64_t kNow = LocalMidnight(DaysFromCivil(2025, 12, 10)) + 10 * kNanoPerHour;

SimulatedExchange& Exchange() {
  static std::unique_ptr<SimulatedExchange> exchange = SimulatedExchange::Load(RunPath(), kNow);
  return *exchange;
}

// A fresh model per iteration so nothing is cached; the product's daily
// path is built before the clock runs.
void BM_TradingDayOfTicks(benchmark::State& state) {
  const Catalogue& cat = Exchange().catalogue();
  const int32_t au = cat.IndexOf("SHFE.au2602");  // night session to 02:30: 555 minutes
  const int32_t day = DaysFromCivil(2025, 12, 9);
  const DaySchedule schedule(cat.SessionOf(cat.at(au)), cat.calendar(), day);
  int64_t ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MarketModel model(cat);
    DayBar warm;
    model.Daily(au, day, &warm);
    state.ResumeTiming();
    const auto out = model.Ticks(au, schedule.begin() - 1, schedule.end(), 1'000'000);
    ticks += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ticks_per_day"] =
      static_cast<double>(ticks) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(ticks);
}
BENCHMARK(BM_TradingDayOfTicks)->Unit(benchmark::kMillisecond);

// What a bar-driven replay asks of the model over one trading day: at each
// minute's first tick, where a bar opens, the quote and the one-minute
// K-lines from the bar before.
void BM_BarDrivenTradingDay(benchmark::State& state) {
  const Catalogue& cat = Exchange().catalogue();
  const int32_t au = cat.IndexOf("SHFE.au2602");
  const int32_t day = DaysFromCivil(2025, 12, 9);
  const DaySchedule schedule(cat.SessionOf(cat.at(au)), cat.calendar(), day);
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MarketModel model(cat);
    DayBar warm;
    model.Daily(au, day, &warm);
    model.Klines(au, 60 * kNanoPerSecond, schedule.begin(), 2);
    state.ResumeTiming();
    for (int32_t minute = 0; minute < schedule.minutes(); ++minute) {
      const int64_t open = schedule.MinuteStart(minute);
      const QuoteData quote = model.QuoteAt(au, open);
      const auto bars = model.Klines(au, 60 * kNanoPerSecond, open, 2);
      benchmark::DoNotOptimize(quote.amount);
      benchmark::DoNotOptimize(bars.data());
    }
    steps += schedule.minutes();
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_BarDrivenTradingDay)->Unit(benchmark::kMillisecond);

// What a replay pays once per trading day: the day's minute path, built at
// the day's first quote, over 20 trading days of a futures contract.
void BM_MinutePathsOf20Days(benchmark::State& state) {
  const Catalogue& cat = Exchange().catalogue();
  const int32_t au = cat.IndexOf("SHFE.au2602");
  const TradingCalendar& calendar = cat.calendar();
  int32_t first = DaysFromCivil(2025, 11, 10);
  for (int i = 0; i < 20; ++i) first = calendar.PrevTradingDay(first);
  int64_t days = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MarketModel model(cat);
    DayBar warm;
    model.Daily(au, DaysFromCivil(2025, 11, 10), &warm);
    state.ResumeTiming();
    for (int32_t day = first, i = 0; i < 20; day = calendar.NextTradingDay(day), ++i) {
      const DaySchedule schedule(cat.SessionOf(cat.at(au)), calendar, day);
      const QuoteData quote = model.QuoteAt(au, schedule.begin());
      benchmark::DoNotOptimize(quote.amount);
    }
    days += 20;
  }
  state.SetItemsProcessed(days);
}
BENCHMARK(BM_MinutePathsOf20Days)->Unit(benchmark::kMicrosecond);

void BM_DailyBars8000(benchmark::State& state) {
  const Catalogue& cat = Exchange().catalogue();
  const int32_t index = cat.IndexOf("SSE.000300");
  int64_t bars = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MarketModel model(cat);
    DayBar warm;
    model.Daily(index, cat.calendar().PrevTradingDay(DaysFromCivil(2025, 12, 10)), &warm);
    state.ResumeTiming();
    const auto out = model.Klines(index, kNanoPerDay, kNow, 8000);
    bars += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(bars);
}
BENCHMARK(BM_DailyBars8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
