// Where a K-line's trading ends, on the sessions of SHFE.cu (night 21:00 to
// 01:00, day 09:00-10:15, 10:30-11:30, 13:30-15:00).
#include "vexa/market/bar_close.h"

#include <gtest/gtest.h>

#include "market_fixture.h"

namespace {

using namespace md_test;

// Times are in nanoseconds.
constexpr int64_t kMinute = 60 * kNanoPerSecond;
constexpr int64_t kHour = 60 * kMinute;
// A minute's last tick lies half a second before its end, so a session closing at 15:00 ends at
// 14:59 plus this.
constexpr int64_t kLastTick = 59 * kNanoPerSecond + 500'000'000;  // :59.5 of a minute

// close is the instant BarClose must return for a bar of this duration opening at start.
struct Case {
  const char* name;
  int64_t start;
  int64_t duration;
  int64_t close;
};

// 2026-01-05 is a Monday; its night session ran on Friday 01-02 evening, that
// of 01-06 opens on 01-05 at 21:00.
const Case kCases[] = {
    {"a minute inside a session ends at its end", LocalTime(2026, 1, 5, 10, 0), kMinute,
     LocalTime(2026, 1, 5, 10, 1)},
    {"the day's last minute at the close's last tick", LocalTime(2026, 1, 5, 14, 59), kMinute,
     LocalTime(2026, 1, 5, 14, 59) + kLastTick},
    {"the minute before a break", LocalTime(2026, 1, 5, 10, 14), kMinute,
     LocalTime(2026, 1, 5, 10, 14) + kLastTick},
    {"the morning's last minute", LocalTime(2026, 1, 5, 11, 29), kMinute,
     LocalTime(2026, 1, 5, 11, 29) + kLastTick},
    {"two hours over the close", LocalTime(2026, 1, 5, 14, 0), 2 * kHour,
     LocalTime(2026, 1, 5, 14, 59) + kLastTick},
    {"four hours over the close", LocalTime(2026, 1, 5, 12, 0), 4 * kHour,
     LocalTime(2026, 1, 5, 14, 59) + kLastTick},
    {"two hours over a break, trading on", LocalTime(2026, 1, 5, 8, 0), 2 * kHour,
     LocalTime(2026, 1, 5, 10, 0)},
    {"two hours over the night's end", LocalTime(2026, 1, 6, 0, 0), 2 * kHour,
     LocalTime(2026, 1, 6, 0, 59) + kLastTick},
    {"no session inside: its own end", LocalTime(2026, 1, 5, 20, 59), kMinute,
     LocalTime(2026, 1, 5, 21, 0)},
    {"a day at its close, not at midnight", LocalTime(2026, 1, 5, 0, 0), 24 * kHour,
     LocalTime(2026, 1, 5, 14, 59) + kLastTick},
};

// A bar ends at start + duration unless a session closes inside it. For a 4-hour bar from 12:00,
// 16:00 lies past the 15:00 close, so it ends at 14:59:59.5. A bar from 08:00 to 10:00 ends at
// 10:00, as trading runs on.
TEST(BarClose, ABarIsOverAtItsEndOrAtTheLastTickOfTheSessionClosingInIt) {
  const Catalogue& catalogue = Exchange().catalogue();
  // The cu sessions are reached through one cu contract's product.
  const SessionSpec& session = catalogue.SessionOf(catalogue.at(Index("SHFE.cu2603")));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE above names the failing case.
    EXPECT_EQ(BarClose(session, catalogue.calendar(), c.start, c.duration), c.close);
  }
}

}  // namespace
