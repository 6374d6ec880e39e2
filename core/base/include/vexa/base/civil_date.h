// Calendar days and local (UTC+8) times of the simulated exchange. A day
// number counts calendar days from 1970-01-01; every exchange time is local
// China time, so a day starts at 16:00 UTC of the day before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexa/base/time.h"

namespace vexa {

// The time units of vexa/base/time.h, named here for the exchange code.
using vexa::kLocalOffsetNano;
using vexa::kNanoPerDay;
using vexa::kNanoPerMinute;
using vexa::kNanoPerSecond;

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

constexpr int32_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr CivilDate CivilFromDays(int32_t z) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int d = doy - (153 * mp + 2) / 5 + 1;
  const int m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr int DaysInMonth(int y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// 1 = Monday ... 7 = Sunday.
constexpr int Weekday(int32_t day) {
  const int w = static_cast<int>((static_cast<int64_t>(day) + 3) % 7);  // 1970-01-01 was a Thursday
  return (w < 0 ? w + 7 : w) + 1;
}

// Every exchange has closed by 15:30 local time; from then on an instant
// belongs to the next trading day (whose night session opens that evening).
inline constexpr int64_t kTradingDayEndOffset = (15 * 60 + 30) * kNanoPerMinute;
// Every night session has ended by 03:00 local time: an instant before it
// belongs to the night that began the evening before (Friday's night ends
// on Saturday morning).
inline constexpr int64_t kNightEndOffset = 3 * kNanoPerHour;

// Epoch nanoseconds of local midnight starting `day`.
constexpr int64_t LocalMidnight(int32_t day) {
  return day * kNanoPerDay - kLocalOffsetNano;
}

// The local calendar day holding the instant `epoch_nano`.
constexpr int32_t LocalDayOf(int64_t epoch_nano) {
  const int64_t local = epoch_nano + kLocalOffsetNano;
  return static_cast<int32_t>(local >= 0 ? local / kNanoPerDay
                                         : (local - kNanoPerDay + 1) / kNanoPerDay);
}

// The second of the local day holding `epoch_nano`, 0 to 86,399.
constexpr int32_t LocalSecondOfDay(int64_t epoch_nano) {
  return static_cast<int32_t>((epoch_nano - LocalMidnight(LocalDayOf(epoch_nano))) /
                              kNanoPerSecond);
}

// Months counted from year 0: a month index orders (year, month) pairs.
constexpr int MonthIndex(int year, int month) {
  return year * 12 + (month - 1);
}
constexpr int YearOfMonthIndex(int index) {
  return index / 12;
}
constexpr int MonthOfMonthIndex(int index) {
  return index % 12 + 1;
}

// "YYYY-MM-DD" -> day number; nullopt when the text is not such a date.
std::optional<int32_t> ParseIsoDate(std::string_view text);
// "HH:MM:SS" -> seconds; hours may exceed 23 (night periods past midnight).
std::optional<int32_t> ParseClockTime(std::string_view text);
// Day number -> "YYYYMMDD".
std::string CompactDate(int32_t day);

}  // namespace vexa
