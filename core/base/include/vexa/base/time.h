// The core library's clock and time conversions. All times are epoch
// nanoseconds (signed 64-bit, since 1970-01-01 00:00:00 UTC).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vexa {

// The exchanges' local time is UTC+8; every local date and clock text uses it.
inline constexpr int kLocalUtcOffsetHours = 8;
inline constexpr int64_t kSecondsPerHour = 3'600;
inline constexpr int64_t kSecondsPerDay = 24 * kSecondsPerHour;
inline constexpr int64_t kLocalOffsetSeconds = kLocalUtcOffsetHours * kSecondsPerHour;
inline constexpr int64_t kNanoPerSecond = 1'000'000'000;
inline constexpr int64_t kNanoPerMinute = 60 * kNanoPerSecond;
inline constexpr int64_t kNanoPerHour = kSecondsPerHour * kNanoPerSecond;
inline constexpr int64_t kNanoPerDay = kSecondsPerDay * kNanoPerSecond;
inline constexpr int64_t kLocalOffsetNano = kLocalOffsetSeconds * kNanoPerSecond;

// The wall clock, or after MockDateTime(t): t plus the real time elapsed
// since that call.
int64_t NowAsEpochNano();

// Makes the clock read `epoch_nano` now and run on from there.
void MockDateTime(int64_t epoch_nano);

// While a backtest runs, the clock reads the backtest's simulated time from
// `source` (owned by the backtest service, which outlives the run); null
// gives the clock back to the wall clock.
void SetSimulatedClock(const std::atomic<int64_t>* source);

// A broken-down calendar time at a fixed UTC offset. `date` follows the
// conventions of std::tm: years since 1900, month from 0, day of month from
// 1, weekday from Sunday = 0, day of the year from 0; tm_isdst is 0.
struct LocalDateTime {
  std::tm date{};
  int32_t nanosecond = 0;  // within the second, 0 to 999,999,999
};

// The calendar time of `epoch_nano` at UTC + `utc_offset_hours`, whatever the
// machine's time zone.
LocalDateTime EpochNanoToLocalDateTime(int64_t epoch_nano, int utc_offset_hours);

// "YYYY-MM-DD HH:MM:SS.ffffff": the calendar time of `epoch_nano` at
// UTC + `utc_offset_hours`, to the microsecond.
std::string FormatLocalMicros(int64_t epoch_nano, int utc_offset_hours);

// Parses a time given at UTC + `utc_offset_hours` and returns its epoch
// nanoseconds, or `default_value` when the text does not match.
//
// `format` takes the fields %Y (four digits), %m, %d, %H, %M, %S (two digits
// each), %f (one to nine digits of the fraction of a second) and %%; any
// other character must match itself. Without a format (null or empty) the
// text may be a date "YYYY-MM-DD", "YYYY/MM/DD" or "YYYYMMDD", optionally
// followed by " " or "T" and a time "HH:MM:SS" with an optional fraction
// ".f" (1 to 9 digits); missing time fields are 0.
int64_t StringToEpochNano(std::string_view text, const char* format = nullptr,
                          int utc_offset_hours = kLocalUtcOffsetHours, int64_t default_value = 0);

}  // namespace vexa
