#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "market_fixture.h"

namespace md_test {
namespace {

struct ContractCase {
  const char* symbol;
  InsClass ins_class;
  double price_tick;
  double volume_multiple;
  const char* last_day;  // YYYYMMDD
  bool expired;
  int night_periods;
};

TEST(Catalogue, RealContractsHaveTheirSpecifications) {
  const ContractCase cases[] = {
      {"SHFE.cu2601", kClassFuture, 10, 5, "20260115", false, 1},
      {"SHFE.au2602", kClassFuture, 0.02, 1000, "20260224", false,
       1},  // 15th falls in Spring Festival
      {"DCE.m2605", kClassFuture, 1, 10, "20260519", false, 1},
      {"CZCE.SR605", kClassFuture, 1, 10, "20260519", false, 1},
      {"CFFEX.IF2601", kClassFuture, 0.2, 300, "20260116", false, 0},
      {"CFFEX.T2603", kClassFuture, 0.005, 10000, "20260313", false, 0},
      {"INE.sc2601", kClassFuture, 0.1, 1000, "20251231", false, 1},
      {"GFEX.lc2605", kClassFuture, 20, 1, "20260519", false, 0},
      {"CFFEX.IF2511", kClassFuture, 0.2, 300, "20251121", true, 0},
      {"SHFE.cu2511", kClassFuture, 10, 5, "20251117", true, 1},
      {"SSE.510050", kClassFund, 0.001, 1, nullptr, false, 0},
      {"SSE.000300", kClassIndex, 0.01, 1, nullptr, false, 0},
      {"SZSE.159919", kClassFund, 0.001, 1, nullptr, false, 0},
      {"SSE.600519", kClassStock, 0.01, 1, nullptr, false, 0},
  };
  const Catalogue& cat = Exchange().catalogue();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    const int32_t i = cat.IndexOf(tc.symbol);
    ASSERT_GE(i, 0);
    const Contract& c = cat.at(i);
    const ProductSpec& p = cat.ProductOf(c);
    EXPECT_EQ(c.ins_class, tc.ins_class);
    EXPECT_DOUBLE_EQ(p.price_tick, tc.price_tick);
    EXPECT_DOUBLE_EQ(p.volume_multiple, tc.volume_multiple);
    EXPECT_EQ(c.expired, tc.expired);
    EXPECT_EQ(static_cast<int>(cat.SessionOf(c).night.size()), tc.night_periods);
    if (tc.last_day) {
      EXPECT_EQ(CompactDate(c.last_day), tc.last_day);
      EXPECT_EQ(c.expire_datetime,
                LocalMidnight(c.last_day) + cat.SessionOf(c).day.back().end * kNanoPerSecond);
    }
  }
}

TEST(Catalogue, NamingFollowsEachExchange) {
  const Catalogue& cat = Exchange().catalogue();
  const Contract& sr = cat.at(Index("CZCE.SR605"));
  EXPECT_EQ(sr.instrument_id, "SR605");
  EXPECT_EQ(sr.product_id, "SR");
  EXPECT_EQ(sr.delivery_year, 2026);
  EXPECT_EQ(sr.delivery_month, 5);
  EXPECT_EQ(cat.at(Index("CFFEX.IF2601")).instrument_id, "IF2601");
  EXPECT_EQ(cat.at(Index("SHFE.cu2601")).exchange_id, "SHFE");
  // Listed months only: soybean meal has no February contract.
  EXPECT_LT(Index("DCE.m2602"), 0);
  // Index futures list the two nearest months and two quarterly months.
  EXPECT_TRUE(cat.ListedAt(cat.at(Index("CFFEX.IF2606")), kNow));
  EXPECT_FALSE(cat.ListedAt(cat.at(Index("CFFEX.IF2604")), kNow));
  EXPECT_FALSE(cat.ListedAt(cat.at(Index("CFFEX.IF2609")), kNow));
}

TEST(Catalogue, ContinuousAndIndexSymbols) {
  const Catalogue& cat = Exchange().catalogue();
  const Contract& main = cat.at(Index("MAIN@SHFE.cu"));
  EXPECT_EQ(main.ins_class, kClassCont);
  EXPECT_EQ(main.exchange_id, "MAIN");
  EXPECT_EQ(main.product_id, "cu");
  EXPECT_EQ(main.instrument_id, "MAIN@SHFE.cu");
  const Contract& index = cat.at(Index("INDEX@DCE.m"));
  EXPECT_EQ(index.ins_class, kClassIndex);
  EXPECT_EQ(index.exchange_id, "INDEX");
  // The main contract is the live contract with the largest open interest
  // among the months from it on (it never goes back to an earlier month).
  MarketModel& model = Exchange().model();
  const int32_t day = DaysFromCivil(2025, 12, 10);
  const int32_t best = model.MainContract(main.product, day);
  ASSERT_GE(best, 0);
  const int32_t prev_index = cat.calendar().IndexOf(cat.calendar().PrevTradingDay(day));
  DayBar best_bar;
  ASSERT_TRUE(model.Daily(best, cat.calendar().DayAt(prev_index), &best_bar));
  for (const int32_t f : cat.FuturesOf(main.product)) {
    DayBar bar;
    if (f != best &&
        cat.at(f).delivery_year * 12 + cat.at(f).delivery_month >
            cat.at(best).delivery_year * 12 + cat.at(best).delivery_month &&
        cat.at(f).list_day < day && cat.at(f).last_day >= day &&
        model.Daily(f, cat.calendar().DayAt(prev_index), &bar)) {
      EXPECT_LE(bar.close_oi, best_bar.close_oi) << cat.at(f).symbol;
    }
  }
  EXPECT_EQ(model.QuoteAt(Index("MAIN@SHFE.cu"), kNow).source, best);
}

TEST(Catalogue, OptionsAreLinkedToTheirUnderlying) {
  const Catalogue& cat = Exchange().catalogue();
  struct Case {
    const char* underlying;
    const char* prefix;  // option instrument ids start so
  } cases[] = {{"DCE.m2605", "m2605-"}, {"SHFE.cu2602", "cu2602"}, {"CZCE.SR605", "SR605"},
               {"SSE.000300", "IO"},    {"SSE.510050", "1"},       {"SZSE.159919", "9"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.underlying);
    const auto& options = cat.OptionsOf(Index(tc.underlying));
    ASSERT_FALSE(options.empty());
    int calls = 0, puts = 0;
    for (const int32_t o : options) {
      const Contract& c = cat.at(o);
      EXPECT_EQ(c.ins_class, kClassOption);
      EXPECT_EQ(c.underlying, Index(tc.underlying));
      EXPECT_EQ(c.instrument_id.rfind(tc.prefix, 0), 0u) << c.instrument_id;
      EXPECT_GT(c.strike, 0);
      EXPECT_EQ(c.exercise_date, CompactDate(c.last_day));
      EXPECT_EQ(c.last_exercise_datetime, c.expire_datetime);
      (c.option_class == 1 ? calls : puts)++;
    }
    EXPECT_EQ(calls, puts);
  }
  const Contract& call = cat.at(cat.OptionsOf(Index("DCE.m2605")).front());
  EXPECT_EQ(call.symbol, "DCE." + call.instrument_id);
  EXPECT_EQ(call.instrument_id, "m2605-C-" + StrikeText(call.strike));
  // Options of futures expire in the month before their underlying.
  EXPECT_EQ(CivilFromDays(call.last_day).month, 4);
}

// Every option series of these underlyings, on every trading day of its
// life up to the clock, lists strikes on both sides of the underlying's
// close: the ladder widens as the price moves.
TEST(Catalogue, OptionStrikesBracketTheUnderlyingEveryDay) {
  SimulatedExchange& exchange = Exchange();
  const Catalogue& cat = exchange.catalogue();
  const int32_t today = LocalDayOf(kNow);
  std::vector<int32_t> underlyings = {Index("SSE.000300"), Index("SSE.510050")};
  for (const char* future :
       {"SHFE.cu2601", "SHFE.cu2602", "SHFE.cu2603", "SHFE.cu2606", "SHFE.cu2611"}) {
    underlyings.push_back(Index(future));
  }
  int checked_days = 0;
  for (const int32_t u : underlyings) {
    ASSERT_GE(u, 0);
    // Strikes with their list days, per series (last trading day).
    std::map<int32_t, std::vector<const Contract*>> series;
    for (const int32_t o : cat.OptionsOf(u)) {
      if (!cat.at(o).expired) series[cat.at(o).last_day].push_back(&cat.at(o));
    }
    ASSERT_FALSE(series.empty()) << cat.at(u).symbol;
    for (const auto& [last_day, options] : series) {
      int32_t first = options.front()->list_day;
      for (const Contract* c : options) first = std::min(first, c->list_day);
      for (int32_t day = first; day <= std::min(last_day, today);
           day = cat.calendar().NextTradingDay(day)) {
        DayBar bar;
        if (!exchange.model().Daily(u, day, &bar)) continue;
        bool below = false, above = false;
        for (const Contract* c : options) {
          if (c->list_day > day) continue;
          below = below || c->strike < bar.close;
          above = above || c->strike > bar.close;
        }
        EXPECT_TRUE(below && above) << cat.at(u).symbol << " series ending " << last_day
                                    << " on day " << day << " close " << bar.close;
        ++checked_days;
      }
    }
  }
  EXPECT_GT(checked_days, 500);
}

TEST(Catalogue, OptionLaddersAreTheSameOnEveryLoad) {
  auto again = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  const Catalogue& cat = Exchange().catalogue();
  for (const char* underlying : {"SHFE.cu2602", "SSE.510050"}) {
    const auto& first = cat.OptionsOf(Index(underlying));
    const auto& second = again->catalogue().OptionsOf(again->catalogue().IndexOf(underlying));
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(cat.at(first[i]).symbol, again->catalogue().at(second[i]).symbol);
      EXPECT_EQ(cat.at(first[i]).list_day, again->catalogue().at(second[i]).list_day);
    }
  }
}

TEST(Catalogue, ExpansionSpansHistoryYearsBackAndListedContracts) {
  const Catalogue& cat = Exchange().catalogue();
  EXPECT_GE(Index("SHFE.cu2301"), 0);  // expired three years back
  EXPECT_TRUE(cat.at(Index("SHFE.cu2301")).expired);
  EXPECT_LT(Index("SHFE.cu2201"), 0);
  EXPECT_TRUE(cat.ListedAt(cat.at(Index("SHFE.cu2611")), kNow));  // after the November expiry
  // Listed only in December 2025, after the clock, yet known: futures are
  // held a year ahead; a year past that, none.
  EXPECT_FALSE(cat.ListedAt(cat.at(Index("SHFE.cu2612")), kNow));
  EXPECT_TRUE(cat.KnownAt(cat.at(Index("SHFE.cu2612")), kNow));
  EXPECT_LT(Index("SHFE.cu2801"), 0);
}

// The rule of what exists at an instant, at its bounds.
TEST(Catalogue, KnownAtTheInstantAlone) {
  auto exchange = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow,
                                          LocalTime(2025, 12, 20, 10, 0));
  const Catalogue& cat = exchange->catalogue();
  const Contract& future = cat.at(cat.IndexOf("SHFE.cu2612"));
  // cu2512 expires on 2025-12-15: cu2612 lists with that night's session.
  const int64_t listing = LocalTime(2025, 12, 15, 21, 0);
  EXPECT_EQ(cat.ListDatetime(future), listing);
  const int64_t ahead = Catalogue::kListingHorizon;
  EXPECT_EQ(ahead, 366 * kNanoPerDay);
  EXPECT_FALSE(cat.KnownAt(future, listing - ahead - 1));
  EXPECT_TRUE(cat.KnownAt(future, listing - ahead));
  // Its first strikes list with it, from their first session only.
  const std::vector<int32_t>& strikes = cat.OptionsOf(cat.IndexOf("SHFE.cu2612"));
  ASSERT_FALSE(strikes.empty());
  const Contract& option =
      cat.at(*std::min_element(strikes.begin(), strikes.end(), [&cat](int32_t x, int32_t y) {
        return cat.at(x).list_day < cat.at(y).list_day;
      }));
  EXPECT_EQ(cat.ListDatetime(option), listing);
  EXPECT_FALSE(cat.KnownAt(option, listing - 1));
  EXPECT_TRUE(cat.KnownAt(option, listing));
  // History: three years for futures, one for options, from the first day
  // of the month after the last trading day's.
  const Contract& old = cat.at(cat.IndexOf("SHFE.cu2301"));  // last day 2023-01-16
  EXPECT_EQ(cat.HistoryEnd(old), LocalTime(2026, 2, 1, 0, 0));
  EXPECT_TRUE(cat.KnownAt(old, LocalTime(2026, 2, 1, 0, 0) - 1));
  EXPECT_FALSE(cat.KnownAt(old, LocalTime(2026, 2, 1, 0, 0)));
  const Contract& etf_option = cat.at(cat.OptionsOf(cat.IndexOf("SSE.510050")).front());
  const CivilDate last = CivilFromDays(etf_option.last_day);
  const int next = MonthIndex(last.year + 1, last.month) + 1;
  EXPECT_EQ(cat.HistoryEnd(etf_option),
            LocalMidnight(DaysFromCivil(YearOfMonthIndex(next), MonthOfMonthIndex(next), 1)));
  // Continuous symbols always exist.
  EXPECT_TRUE(cat.KnownAt(cat.at(cat.IndexOf("MAIN@SHFE.cu")), LocalTime(2040, 1, 1, 0, 0)));
}

// Grown to an older instant, the catalogue keeps the indexes it gave and
// holds what one made at that instant holds, as that one lists it.
TEST(Catalogue, CoverAddsWhatAnotherInstantShows) {
  auto grown = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  const int32_t cu2601 = grown->catalogue().IndexOf("SHFE.cu2601");
  const int32_t options = static_cast<int32_t>(grown->catalogue().contracts().size());
  const int64_t then = LocalTime(2023, 6, 1, 10, 0);
  grown->Cover(then, then);
  auto fresh = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", then);
  const Catalogue& a = grown->catalogue();
  const Catalogue& b = fresh->catalogue();
  EXPECT_EQ(a.IndexOf("SHFE.cu2601"), cu2601);
  EXPECT_LT(b.IndexOf("SHFE.cu2207"), options);
  EXPECT_GE(a.IndexOf("SHFE.cu2207"), options);  // left the history of December 2025
  // By delivery month, the older months first.
  const std::vector<int32_t>& cu = a.FuturesOf(a.at(cu2601).product);
  EXPECT_TRUE(std::is_sorted(cu.begin(), cu.end(), [&a](int32_t x, int32_t y) {
    return MonthIndex(a.at(x).delivery_year, a.at(x).delivery_month) <
           MonthIndex(a.at(y).delivery_year, a.at(y).delivery_month);
  }));
  for (const char* underlying : {"SHFE.cu2307", "SSE.510050"}) {
    std::vector<std::pair<std::string, int32_t>> known_a;
    std::vector<std::pair<std::string, int32_t>> known_b;
    for (const int32_t o : a.OptionsOf(a.IndexOf(underlying)))
      if (a.KnownAt(a.at(o), then)) known_a.emplace_back(a.at(o).symbol, a.at(o).list_day);
    for (const int32_t o : b.OptionsOf(b.IndexOf(underlying)))
      if (b.KnownAt(b.at(o), then)) known_b.emplace_back(b.at(o).symbol, b.at(o).list_day);
    EXPECT_FALSE(known_b.empty()) << underlying;
    EXPECT_EQ(known_a, known_b) << underlying;
  }
}

}  // namespace
}  // namespace md_test
