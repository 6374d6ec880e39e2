/*
 * Converts between epoch nanoseconds and calendar time at a fixed UTC offset, whatever the
 * machine's time zone. EpochNanoToLocalDateTime floors to whole seconds and local days and fills a
 * std::tm through the civil-date routines; FormatLocalMicros builds its text from that result.
 * StringToEpochNano fills a ParsedTime through the format walker or the default date-then-time
 * grammar, validates the fields, and converts back by subtracting the offset.
 */
#include <limits>

#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"

namespace vexa {
namespace {

// Rounds toward negative infinity, unlike plain division, so times before 1970 fall into the right
// second and day: FloorDiv(-1, 1000000000) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The fields a parse fills; the defaults are those of a bare date.
struct ParsedTime {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanosecond = 0;
};

// Reads exactly `digits` decimal digits at `pos`.
bool ReadNumber(std::string_view text, size_t& pos, int digits, int64_t& out) {
  // Bounds are checked first, so a short text fails instead of being read past its end.
  if (pos + digits > text.size()) return false;
  int64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  out = value;
  return true;
}

// Reads 1 to 9 digits of a fraction of a second as nanoseconds.
bool ReadFraction(std::string_view text, size_t& pos, int64_t& nanos) {
  int digits = 0;
  int64_t value = 0;
  while (pos < text.size() && digits < 9 && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos++] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  // Scales the digits to nanoseconds: "5" becomes 500000000 and "123456" becomes 123456000; a
  // tenth digit is left unread.
  for (int i = digits; i < 9; ++i) value *= 10;
  nanos = value;
  return true;
}

bool ReadField(std::string_view text, size_t& pos, int digits, int& out) {
  int64_t value;
  if (!ReadNumber(text, pos, digits, value)) return false;
  out = static_cast<int>(value);
  return true;
}

bool ParseWithFormat(std::string_view text, std::string_view format, ParsedTime& t) {
  size_t pos = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A lone % at the end of the format is matched as a literal character.
    if (format[i] != '%' || i + 1 == format.size()) {
      if (pos >= text.size() || text[pos] != format[i]) return false;
      ++pos;
      continue;
    }
    bool ok;
    switch (format[++i]) {
      case 'Y':
        ok = ReadNumber(text, pos, 4, t.year);
        break;
      case 'm':
        ok = ReadField(text, pos, 2, t.month);
        break;
      case 'd':
        ok = ReadField(text, pos, 2, t.day);
        break;
      case 'H':
        ok = ReadField(text, pos, 2, t.hour);
        break;
      case 'M':
        ok = ReadField(text, pos, 2, t.minute);
        break;
      case 'S':
        ok = ReadField(text, pos, 2, t.second);
        break;
      case 'f':
        ok = ReadFraction(text, pos, t.nanosecond);
        break;
      case '%':
        ok = pos < text.size() && text[pos++] == '%';
        break;
      default:
        ok = false;
    }
    if (!ok) return false;
  }
  // Any text left after the format makes the whole parse fail.
  return pos == text.size();
}

bool ParseDefault(std::string_view text, ParsedTime& t) {
  size_t pos = 0;
  if (!ReadNumber(text, pos, 4, t.year)) return false;
  // The separator seen after the year must also follow the month, so 2024-01/02 is refused.
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '/')) {
    const char sep = text[pos++];
    if (!ReadField(text, pos, 2, t.month) || pos >= text.size() || text[pos++] != sep ||
        !ReadField(text, pos, 2, t.day)) {
      return false;
    }
  } else if (!ReadField(text, pos, 2, t.month) || !ReadField(text, pos, 2, t.day)) {
    return false;
  }
  if (pos == text.size()) return true;
  if (text[pos] != ' ' && text[pos] != 'T') return false;
  ++pos;
  // The plain form is tried first and fails on a trailing fraction, so the second try reads it;
  // both write into the same t.
  return ParseWithFormat(text.substr(pos), "%H:%M:%S", t) ||
         ParseWithFormat(text.substr(pos), "%H:%M:%S.%f", t);
}

// Only upper bounds are needed for the time fields, since the parsers read unsigned digits;
// February follows the year, so 2023-02-29 is refused.
bool IsValid(const ParsedTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(static_cast<int>(t.year), t.month) && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 59;
}

}  // namespace

LocalDateTime EpochNanoToLocalDateTime(int64_t epoch_nano, int utc_offset_hours) {
  const int64_t seconds = FloorDiv(epoch_nano, kNanoPerSecond);
  const int64_t local_seconds = seconds + int64_t{utc_offset_hours} * kSecondsPerHour;
  const int64_t days = FloorDiv(local_seconds, kSecondsPerDay);
  const int64_t second_of_day = local_seconds - days * kSecondsPerDay;
  const CivilDate civil = CivilFromDays(static_cast<int32_t>(days));

  LocalDateTime out;
  // The sub-second part is taken from epoch_nano and lifted by one second when negative, matching
  // the floored seconds: -1 ns gives second -1 and nanosecond 999999999.
  const int64_t nanosecond = epoch_nano % kNanoPerSecond;
  out.nanosecond = static_cast<int32_t>(nanosecond < 0 ? nanosecond + kNanoPerSecond : nanosecond);
  out.date.tm_year = static_cast<int>(civil.year - 1900);
  out.date.tm_mon = civil.month - 1;
  out.date.tm_mday = civil.day;
  out.date.tm_hour = static_cast<int>(second_of_day / kSecondsPerHour);
  out.date.tm_min = static_cast<int>(second_of_day / 60 % 60);
  out.date.tm_sec = static_cast<int>(second_of_day % 60);
  // days % 7 is negative before 1970, and adding 11 keeps it positive: day 0 gives 4, day -1 gives
  // 3.
  out.date.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out.date.tm_yday = static_cast<int>(days - DaysFromCivil(civil.year, 1, 1));
  out.date.tm_isdst = 0;
  return out;
}

std::string FormatLocalMicros(int64_t epoch_nano, int utc_offset_hours) {
  const LocalDateTime t = EpochNanoToLocalDateTime(epoch_nano, utc_offset_hours);
  // Epoch nanoseconds span the years 1677 to 2262: always four digits.
  const int year = t.date.tm_year + 1900;
  // Holds exactly 26 characters with no terminator; the string is built from that length.
  char text[26];
  // Quotes and records format a time on every tick: digits by hand.
  auto put = [&text](int at, int value, int width) {
    // Writes from the last digit backwards; a value wider than `width` keeps only its low digits.
    for (int i = at + width - 1; i >= at; --i, value /= 10)
      text[i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  text[4] = '-';
  put(5, t.date.tm_mon + 1, 2);
  text[7] = '-';
  put(8, t.date.tm_mday, 2);
  text[10] = ' ';
  put(11, t.date.tm_hour, 2);
  text[13] = ':';
  put(14, t.date.tm_min, 2);
  text[16] = ':';
  put(17, t.date.tm_sec, 2);
  text[19] = '.';
  // Nanoseconds are truncated to microseconds, not rounded.
  put(20, t.nanosecond / 1000, 6);
  return std::string(text, 26);
}

int64_t StringToEpochNano(std::string_view text, const char* format, int utc_offset_hours,
                          int64_t default_value) {
  ParsedTime t;
  // An empty format counts as no format and selects the default grammar.
  const bool parsed = (format != nullptr && *format != '\0') ? ParseWithFormat(text, format, t)
                                                             : ParseDefault(text, t);
  if (!parsed || !IsValid(t)) return default_value;
  const int64_t days = DaysFromCivil(static_cast<int>(t.year), t.month, t.day);
  // Subtracting the offset turns local wall time into UTC: 1970-01-01 08:00:00 at +8 gives 0.
  const int64_t seconds = days * kSecondsPerDay + t.hour * kSecondsPerHour + t.minute * 60 +
                          t.second - int64_t{utc_offset_hours} * kSecondsPerHour;
  // Epoch nanoseconds reach from 1677 to 2262; later or earlier is no time.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / kNanoPerSecond - 1;
  // The bound keeps seconds * kNanoPerSecond plus up to 999999999 nanoseconds inside int64_t.
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return default_value;
  return seconds * kNanoPerSecond + t.nanosecond;
}

}  // namespace vexa
