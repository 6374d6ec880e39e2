/*
 * Tests conversions between signed epoch nanoseconds and local date-times at a fixed offset in
 * hours. Three conversions are covered: breaking a stamp into struct tm fields plus nanoseconds,
 * formatting it to the microsecond, and parsing text back with an optional strptime-style format.
 * Cases cover negative stamps, both ends of the int64 range, leap days, and texts the parser must
 * reject by returning the caller's default.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "vexa/base/time.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// The expected fields follow struct tm: years count from 1900, months and day-of-year from 0, and
// weekday from Sunday as 0.
struct DateTimeCase {
  int64_t epoch_nano;
  int offset;
  int year, month, day, hour, minute, second, nanosecond, weekday, yday;
};

TEST(EpochNanoToLocalDateTime, BreaksDownAtTheGivenOffset) {
  // Negative stamps floor instead of truncating, so -1 ns breaks down to 1969-12-31
  // 23:59:59.999999999 rather than to the epoch's second.
  const DateTimeCase cases[] = {
      {0, 8, 70, 0, 1, 8, 0, 0, 0, 4, 0},
      {0, 0, 70, 0, 1, 0, 0, 0, 0, 4, 0},
      {16 * 3600 * kSecond, 8, 70, 0, 2, 0, 0, 0, 0, 5, 1},  // 16:00 UTC is the next day
      {999, 8, 70, 0, 1, 8, 0, 0, 999, 4, 0},
      {-1, 0, 69, 11, 31, 23, 59, 59, 999'999'999, 3, 364},
      // The ends of the range: 1677-09-21 00:12:43.145224192 and
      // 2262-04-11 23:47:16.854775807 UTC.
      {std::numeric_limits<int64_t>::min(), 0, -223, 8, 21, 0, 12, 43, 145'224'192, 2, 263},
      {std::numeric_limits<int64_t>::max(), 0, 362, 3, 11, 23, 47, 16, 854'775'807, 5, 100},
      // 2024-02-29 12:34:56.123456789 UTC+8
      {1709181296 * kSecond + 123'456'789, 8, 124, 1, 29, 12, 34, 56, 123'456'789, 4, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epoch_nano);
    const vexa::LocalDateTime t = vexa::EpochNanoToLocalDateTime(c.epoch_nano, c.offset);
    EXPECT_EQ(t.date.tm_year, c.year);
    EXPECT_EQ(t.date.tm_mon, c.month);
    EXPECT_EQ(t.date.tm_mday, c.day);
    EXPECT_EQ(t.date.tm_hour, c.hour);
    EXPECT_EQ(t.date.tm_min, c.minute);
    EXPECT_EQ(t.date.tm_sec, c.second);
    EXPECT_EQ(t.nanosecond, c.nanosecond);
    EXPECT_EQ(t.date.tm_wday, c.weekday);
    EXPECT_EQ(t.date.tm_yday, c.yday);
  }
}

// Sets TZ to another zone and checks that only the passed offset matters. It then restores or
// unsets TZ and calls tzset again, so later tests see the machine's zone.
TEST(EpochNanoToLocalDateTime, IgnoresTheMachineTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  const vexa::LocalDateTime t = vexa::EpochNanoToLocalDateTime(0, 8);
  EXPECT_EQ(t.date.tm_hour, 8);
  EXPECT_EQ(t.date.tm_mday, 1);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Nanoseconds are cut to microseconds, not rounded: 999 ns prints .000000, and -1 prints .999999.
TEST(FormatLocalMicros, WritesTheLocalTimeToTheMicrosecond) {
  const struct {
    int64_t epoch_nano;
    int offset;
    const char* text;
  } cases[] = {
      {0, 8, "1970-01-01 08:00:00.000000"},
      {-1, 0, "1969-12-31 23:59:59.999999"},
      {999, 8, "1970-01-01 08:00:00.000000"},
      {1709181296 * kSecond + 123'456'789, 8, "2024-02-29 12:34:56.123456"},
      {std::numeric_limits<int64_t>::min(), 0, "1677-09-21 00:12:43.145224"},
      {std::numeric_limits<int64_t>::max(), 0, "2262-04-11 23:47:16.854775"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vexa::FormatLocalMicros(c.epoch_nano, c.offset), c.text) << c.epoch_nano;
  }
}

struct ParseCase {
  const char* text;
  const char* format;
  int offset;
  int64_t expected;
};

TEST(StringToEpochNano, ParsesDatesAndTimes) {
  // A sentinel no valid case produces, so a rejected text cannot pass by matching a real result
  // such as 0.
  constexpr int64_t kDefault = -7;
  // A null or empty format accepts dates with /, - or nothing between the fields, and times after
  // a space or T. The offset applies to the result, so 1970/01/01 at +8 is eight hours before the
  // epoch.
  const ParseCase cases[] = {
      {"1970/01/01", nullptr, 8, -8 * 3600 * kSecond},
      {"1970-01-01", nullptr, 0, 0},
      {"19700102", "", 0, 86400 * kSecond},
      {"2099/12/31", nullptr, 8, 4102358400 * kSecond - 8 * 3600 * kSecond},
      {"2024-02-29 12:34:56", nullptr, 8, 1709181296 * kSecond},
      {"2024-02-29T12:34:56.5", nullptr, 8, 1709181296 * kSecond + 500'000'000},
      {"2024-02-29 12:34:56.000000001", nullptr, 8, 1709181296 * kSecond + 1},
      {"29/02/2024 12h", "%d/%m/%Y %Hh", 8, 1709179200 * kSecond},
      {"100%", "%%", 8, kDefault},
      // Rejected texts give the default.
      {"", nullptr, 8, kDefault},
      {"2023-02-29", nullptr, 8, kDefault},
      {"2024-13-01", nullptr, 8, kDefault},
      {"2024/01-01", nullptr, 8, kDefault},
      {"2024-01-01 24:00:00", nullptr, 8, kDefault},
      {"2024-01-01x", nullptr, 8, kDefault},
      {"9999-01-01", nullptr, 8, kDefault},  // beyond the epoch-nanosecond range
      {"2024-01-01", "%Y-%m", 8, kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vexa::StringToEpochNano(c.text, c.format, c.offset, kDefault), c.expected);
  }
}

// Parsing and breaking down at the same offset give back the same clock time.
TEST(StringToEpochNano, RoundTripsWithTheBreakDown) {
  const int64_t t = vexa::StringToEpochNano("2026-12-14 16:30:00", nullptr, 8, 0);
  const vexa::LocalDateTime local = vexa::EpochNanoToLocalDateTime(t, 8);
  EXPECT_EQ(local.date.tm_hour, 16);
  EXPECT_EQ(local.date.tm_min, 30);
  EXPECT_EQ(local.date.tm_mday, 14);
}

}  // namespace
