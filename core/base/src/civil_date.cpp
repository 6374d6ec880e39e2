/*
 * Parses fixed-width ISO dates into day numbers since 1970-01-01 and clock texts into seconds of
 * the day, and formats a day number as eight-digit YYYYMMDD text; both parsers check length and
 * separators before reading digits, then range-check the fields.
 */
#include "vexa/base/civil_date.h"

#include <cstdio>

namespace vexa {
namespace {

// Reads exactly `count` digits from `begin`, rejecting any non-digit; indexing is unchecked, so
// callers must verify the text length first.
bool ReadNumber(std::string_view text, size_t begin, size_t count, int* out) {
  int value = 0;
  for (size_t i = begin; i < begin + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

}  // namespace

std::optional<int32_t> ParseIsoDate(std::string_view text) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!ReadNumber(text, 0, 4, &y) || !ReadNumber(text, 5, 2, &m) || !ReadNumber(text, 8, 2, &d)) {
    return std::nullopt;
  }
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
  return DaysFromCivil(y, m, d);
}

std::optional<int32_t> ParseClockTime(std::string_view text) {
  int h = 0, m = 0, s = 0;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  if (!ReadNumber(text, 0, 2, &h) || !ReadNumber(text, 3, 2, &m) || !ReadNumber(text, 6, 2, &s)) {
    return std::nullopt;
  }
  // Hours run up to 47, so a time past the next midnight is accepted: 25:30:00 gives 25*3600 +
  // 30*60 = 91800.
  if (h > 47 || m > 59 || s > 59) return std::nullopt;
  return static_cast<int32_t>(h * kSecondsPerHour + m * 60 + s);
}

std::string CompactDate(int32_t day) {
  const CivilDate c = CivilFromDays(day);
  char buf[40];
  // Each field is reduced modulo its width so the text keeps eight digits; day 0 gives 19700101.
  std::snprintf(buf, sizeof(buf), "%04d%02d%02d", c.year % 10000, c.month % 100, c.day % 100);
  return buf;
}

}  // namespace vexa
