/*
 * Checks that a products file is parsed with clear errors and that the fixture exchange's calendar
 * and session schedules place days and instants. Each malformed entry changes one field of the
 * single valid entry, and every error must name both the file path and the broken entry. The
 * calendar and schedule tests only read the shared fixture's calendar and catalogue, which are
 * taken by const reference.
 */
#include <gtest/gtest.h>

#include <string>

#include "market_fixture.h"

namespace md_test {
namespace {

// One day-only session named "day", which kGood uses; "night" is left undefined so that the
// session case can fail.
const char* kSessions = R"("sessions": {"day": {"day": [["09:00:00", "15:00:00"]], "night": []}})";

// Wraps product entries in a complete file, so each case differs from a valid file only in the
// entries it passes.
std::string ProductsText(const std::string& product) {
  return R"({"seed": 1, "reference_date": "2025-01-02", )" + std::string(kSessions) +
         R"(, "products": [)" + product + "]}";
}

// The one valid futures entry; its two-month list is checked after the error cases.
const std::string kGood =
    R"({"exchange": "SHFE", "product_id": "cu", "name": "沪铜", "class": "FUTURE", "price_tick": 10,
        "price_decs": 0, "volume_multiple": 5, "limit_ratio": 0.07, "session": "day", "months": [1, 2],
        "listing": {"consecutive": 12}, "last_trade": {"rule": "calendar_day", "n": 15},
        "price": 70000, "volatility": 0.2, "volume": 1000})";

// Replaces only the first occurrence, and from must occur in text.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(ProductTable, MalformedEntriesNameTheFileAndTheEntry) {
  struct Case {
    std::string text;
    // Matched with find, so a fragment of the message is enough.
    std::string expected;  // part of the message
  } cases[] = {
      {"{not json", "products.json 不是有效的 JSON"},
      {ProductsText(Replace(kGood, R"("price_tick": 10)", R"("price_tick": 0)")),
       "products[0] (SHFE.cu) 字段 \"price_tick\" 应为正数"},
      {ProductsText(Replace(kGood, R"("class": "FUTURE")", R"("class": "FUTURES")")),
       "products[0] (SHFE.cu) 字段 \"class\" 的值 \"FUTURES\""},
      {ProductsText(Replace(kGood, R"("session": "day")", R"("session": "night")")),
       "products[0] (SHFE.cu) 字段 \"session\" 的值 \"night\" 没有在 sessions 中定义"},
      {ProductsText(Replace(kGood, R"("months": [1, 2])", R"("months": [13])")),
       "products[0] (SHFE.cu) 字段 \"months\" 的月份应为 1 到 12"},
      {ProductsText(Replace(kGood, R"("rule": "calendar_day")", R"("rule": "someday")")),
       "products[0] (SHFE.cu) 的 \"last_trade\" 字段 \"rule\" 的值 \"someday\""},
      {ProductsText(Replace(kGood, R"("volume": 1000)", R"("volume": "many")")),
       "products[0] (SHFE.cu) 字段 \"volume\" 应为数值"},
      {ProductsText(kGood + "," + kGood), "products[1] (SHFE.cu) 与前面的品种重复"},
      {ProductsText(Replace(kGood, R"("class": "FUTURE")",
                            R"("class": "OPTION", "underlying_product": "zz", "exercise": "A",
                               "naming": "joined", "strike_steps": [[1e9, 100]], "strikes": 3)")),
       "的标的品种 \"zz\" 不是本交易所的期货品种"},
  };
  // Each case gets a fresh table; reaching ADD_FAILURE means the text was accepted.
  for (const auto& tc : cases) {
    ProductTable table;
    try {
      ParseProductsText(tc.text, "data/products.json", &table);
      ADD_FAILURE() << "accepted: " << tc.expected;
    } catch (const ProductTableError& e) {
      // The path given to ParseProductsText must appear in every message, not just the base file
      // name.
      EXPECT_NE(std::string(e.what()).find("data/products.json"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(tc.expected), std::string::npos) << e.what();
    }
  }
  // The unedited entry parses, so each failure above comes from its own edit.
  ProductTable table;
  ParseProductsText(ProductsText(kGood), "data/products.json", &table);
  ASSERT_EQ(table.products.size(), 1u);
  EXPECT_EQ(table.products[0].months.size(), 2u);
}

TEST(ProductTable, MissingFilesAreReportedByPath) {
  try {
    LoadProductTable("no/such/folder");
    ADD_FAILURE();
  } catch (const ProductTableError& e) {
    // The folder path is joined with products.json in the message.
    EXPECT_NE(std::string(e.what()).find("no/such/folder/products.json"), std::string::npos);
  }
}

TEST(TradingCalendar, WeekendsHolidaysAndNightSessions) {
  const TradingCalendar& cal = Exchange().calendar();
  struct Case {
    int y, m, d;
    bool trading;
    // Checked only on trading days, as the loop below shows.
    bool night;  // the evening before holds its night session
  } cases[] = {
      {2025, 12, 10, true, true},    // Wednesday
      {2025, 12, 13, false, false},  // Saturday
      {2025, 12, 15, true, true},    // Monday: Friday evening holds its night session
      {2025, 10, 1, false, false},   // National Day
      {2025, 10, 9, true, false},    // first day after National Day: no night before it
      {2026, 1, 5, true, false},     // after New Year
      {2026, 2, 17, false, false},   // Spring Festival
      {2026, 2, 24, true, false},
      {2030, 10, 3, false, false},  // outside the listed years: the fixed holidays
      {2030, 1, 1, false, false},
  };
  for (const auto& tc : cases) {
    const int32_t day = DaysFromCivil(tc.y, tc.m, tc.d);
    // Labels any failure with the compact date of its case.
    SCOPED_TRACE(CompactDate(day));
    EXPECT_EQ(cal.IsTradingDay(day), tc.trading);
    if (tc.trading) {
      EXPECT_EQ(cal.HasNightSession(day), tc.night);
    }
  }
  // From 30 September the next trading day skips the holiday week to 9 October.
  EXPECT_EQ(CompactDate(cal.NextTradingDay(DaysFromCivil(2025, 9, 30))), "20251009");
}

TEST(DaySchedule, NightPeriodsPastMidnightBelongToTheNextTradingDay) {
  const Catalogue& cat = Exchange().catalogue();
  const SessionSpec& au = cat.SessionOf(cat.at(Index("SHFE.au2602")));
  const SessionSpec& jd = cat.SessionOf(cat.at(Index("DCE.jd2605")));
  // The night end is written past 24:00: 26:30 is 02:30 on the next calendar day.
  EXPECT_EQ(au.night.at(0).end_text, "26:30:00");
  const DaySchedule monday(au, cat.calendar(), DaysFromCivil(2025, 12, 15));
  // Monday 15 December's trading day starts on Friday 12 December at 21:00, and its first night
  // period ends on Saturday at 02:30.
  EXPECT_EQ(monday.begin(), LocalTime(2025, 12, 12, 21, 0));
  EXPECT_EQ(monday.intervals().front().end, LocalTime(2025, 12, 13, 2, 30));
  // 330 night minutes, 21:00 to 02:30, plus 225 day minutes.
  EXPECT_EQ(monday.minutes(), 330 + 225);
  struct Case {
    const SessionSpec* session;
    int64_t at;
    int y, m, d;  // trading day
  } cases[] = {
      {&au, LocalTime(2025, 12, 13, 1, 0), 2025, 12, 15},   // Saturday night hours
      {&au, LocalTime(2025, 12, 14, 12, 0), 2025, 12, 15},  // Sunday: Monday started on Friday
      {&au, LocalTime(2025, 12, 12, 20, 59), 2025, 12, 12},
      {&jd, LocalTime(2025, 12, 12, 22, 0), 2025, 12, 12},  // no night session
      {&jd, LocalTime(2025, 12, 15, 8, 0), 2025, 12, 12},
      {&au, LocalTime(2025, 9, 30, 22, 0), 2025, 9, 30},  // no night before a holiday
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(TradingDayAt(*tc.session, cat.calendar(), tc.at), DaysFromCivil(tc.y, tc.m, tc.d));
  }
  // -1 before the schedule begins; at Saturday noon, between night and day, the last tick is the
  // night's final one, and the next is the first of the day periods.
  EXPECT_EQ(monday.LastTickAt(LocalTime(2025, 12, 12, 20, 0)), -1);
  EXPECT_EQ(monday.LastTickAt(LocalTime(2025, 12, 13, 12, 0)), 330 * kTicksPerMinute - 1);
  EXPECT_EQ(monday.FirstTickFrom(LocalTime(2025, 12, 13, 12, 0)), 330 * kTicksPerMinute);
}

}  // namespace
}  // namespace md_test
