/*
 * Checks the instant that EventClock::Next steps a backtest to for the Monday 2026-01-05 trading
 * day, whose night session runs on the Friday evening before it. The fixture builds two session
 * specs: one with three day periods plus a 21:00–23:00 night, and one with two day periods only.
 * Tests pass these specs with a resolution of ticks, bars, or either with pauses, and expect
 * kNoEvent once the day is over. Ticks fall every half second from a period's open and lie
 * strictly after `now`. NextIdleMinute is tested on its own, with no calendar or sessions.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "january_time.h"
#include "vexa/backtest/event_clock.h"
#include "vexa/base/civil_date.h"

namespace {

using vexa::DaysFromCivil;
using vexa::backtest::EventClock;
using vexa::backtest::kNoEvent;
using vexa::backtest::Resolution;
using vexa::market::Period;
using vexa::market::SessionSpec;
using vexa::market::TradingCalendar;

using backtest_test::At;
using backtest_test::kSecond;

// Tick spacing inside a period is half a second, so for a period ending at 23:00 the last tick is
// 22:59:59.5.
constexpr int64_t kTick = kSecond / 2;

// Converts clock times to seconds since midnight: P(10, 30, 11, 30) gives 37800 to 41400, and both
// text fields stay empty.
Period P(int begin_hour, int begin_minute, int end_hour, int end_minute) {
  return Period{(begin_hour * 60 + begin_minute) * 60, (end_hour * 60 + end_minute) * 60, "", ""};
}

class EventClockTest : public ::testing::Test {
 protected:
  EventClockTest() {
    with_night.day = {P(9, 0, 10, 15), P(10, 30, 11, 30), P(13, 30, 15, 0)};
    with_night.night = {P(21, 0, 23, 0)};
    index.day = {P(9, 30, 11, 30), P(13, 0, 15, 0)};
  }

  // Asks for the event after `now` on the fixture's Monday trading day, with each test choosing
  // which specs take part.
  int64_t Next(std::vector<const SessionSpec*> sessions, int64_t now, Resolution r) {
    return clock.Next(sessions, monday, now, r);
  }

  // From `now`, at `resolution`, the clock of the night-session product goes
  // to `next`.
  struct Step {
    int64_t now;
    Resolution resolution;
    int64_t next;
  };
  // Runs every step against the night-session spec and prints all three resolution fields on a
  // mismatch, since several cases share one `now`.
  template <size_t N>
  void ExpectSteps(const Step (&steps)[N]) {
    for (const Step& s : steps) {
      EXPECT_EQ(Next({&with_night}, s.now, s.resolution), s.next)
          << s.now << " ticks " << s.resolution.ticks << " grid " << s.resolution.bar_grid
          << " pauses " << s.resolution.pauses;
    }
  }

  TradingCalendar calendar;
  EventClock clock{calendar};
  SessionSpec with_night;
  SessionSpec index;
  const int32_t monday = DaysFromCivil(2026, 1, 5);
  const Resolution ticks{true, 0};
};

// A `now` between ticks, such as one nanosecond after 21:00, still steps to the next half-second
// tick. The last tick of a period jumps straight to the next period's open, across the weekend.
TEST_F(EventClockTest, TicksStepThroughTheSessionsOfTheDay) {
  // Monday's trading day opens with Friday's night session.
  const struct {
    int64_t now;
    int64_t next;
  } cases[] = {
      {At(2, 15, 30), At(2, 21, 0)},
      {At(2, 21, 0), At(2, 21, 0, kTick)},
      {At(2, 21, 0, 1), At(2, 21, 0, kTick)},
      {At(2, 22, 59, 59 * kSecond + kTick), At(5, 9, 0)},
      {At(5, 10, 14, 59 * kSecond + kTick), At(5, 10, 30)},
      {At(5, 14, 59, 59 * kSecond), At(5, 14, 59, 59 * kSecond + kTick)},
      {At(5, 14, 59, 59 * kSecond + kTick), kNoEvent},
      {At(5, 15, 30), kNoEvent},
  };
  for (const auto& c : cases) EXPECT_EQ(Next({&with_night}, c.now, ticks), c.next) << c.now;
}

TEST_F(EventClockTest, BarsStepToEachBarOpenAndToTheCloseBeforeAPause) {
  // Sets ticks off and bars every 60 seconds, with no pause events, so the close before a break is
  // followed directly by the next period's open.
  const Resolution minute{false, 60 * kSecond};
  const Resolution half_minute{false, 30 * kSecond};
  const int64_t last_tick = 59 * kSecond + kTick;
  const Step cases[] = {
      // The first tick of the session opens its first bar.
      {At(2, 15, 30), minute, At(2, 21, 0)},
      {At(2, 21, 0), minute, At(2, 21, 1)},
      {At(2, 21, 0, 1), minute, At(2, 21, 1)},
      {At(2, 21, 0), half_minute, At(2, 21, 0, 30 * kSecond)},
      // The last bar before a pause closes on the session's last tick; the
      // next step opens the bar after the pause.
      {At(2, 22, 59), minute, At(2, 22, 59, last_tick)},
      {At(2, 22, 59, 30 * kSecond), half_minute, At(2, 22, 59, last_tick)},
      {At(2, 22, 59, last_tick), minute, At(5, 9, 0)},
      {At(5, 10, 14), minute, At(5, 10, 14, last_tick)},
      {At(5, 10, 14, last_tick), minute, At(5, 10, 30)},
      // The day's last bar closes on the last tick, then the day is over.
      {At(5, 14, 59), minute, At(5, 14, 59, last_tick)},
      {At(5, 14, 59, last_tick), minute, kNoEvent},
  };
  ExpectSteps(cases);
}

TEST_F(EventClockTest, PausesAddTheFirstInstantOfEachBreak) {
  // The third field turns pauses on, so the step from a period's last tick stops at the break's
  // first instant before the next open.
  const Resolution minute{false, 60 * kSecond, true};
  const Resolution every_tick{true, 0, true};
  const int64_t last_tick = 59 * kSecond + kTick;
  const Step cases[] = {
      // Inside a session nothing changes.
      {At(2, 21, 0), minute, At(2, 21, 1)},
      {At(5, 10, 14), minute, At(5, 10, 14, last_tick)},
      // The last tick before a break, then the break's first instant, then
      // the session after it; the night's break runs into the morning.
      {At(5, 10, 14, last_tick), minute, At(5, 10, 15)},
      {At(5, 10, 14, last_tick), every_tick, At(5, 10, 15)},
      {At(5, 10, 15), minute, At(5, 10, 30)},
      {At(5, 10, 15), every_tick, At(5, 10, 30)},
      {At(2, 22, 59, last_tick), minute, At(2, 23, 0)},
      {At(2, 23, 0), minute, At(5, 9, 0)},
      // The day's end is the day's own.
      {At(5, 14, 59, last_tick), minute, kNoEvent},
  };
  ExpectSteps(cases);
}

TEST_F(EventClockTest, PausesAddTheCallAuctionsEntryAndMatching) {
  const Resolution minute{false, 60 * kSecond, true};
  // With an empty auction list, the night session's 21:00 open is still preceded by events at
  // 20:55 and 20:59, as the cases show. The stock list comes from CallAuctionOf.
  const std::vector<vexa::market::CallAuction> futures;
  const std::vector<vexa::market::CallAuction> stock = {vexa::market::CallAuctionOf("SSE")};
  const struct {
    const char* what;
    const SessionSpec* session;
    // This reference member binds to the named vectors above, so those vectors must outlive the
    // case array.
    const std::vector<vexa::market::CallAuction>& auctions;
    int64_t now;
    int64_t next;
  } cases[] = {
      {"futures' entry", &with_night, futures, At(2, 15, 30), At(2, 20, 55)},
      {"futures' matching", &with_night, futures, At(2, 20, 55), At(2, 20, 59)},
      {"futures' open", &with_night, futures, At(2, 20, 59), At(2, 21, 0)},
      {"stock exchange's entry", &index, stock, At(2, 15, 30), At(5, 9, 15)},
      {"stock exchange's matching", &index, stock, At(5, 9, 15), At(5, 9, 25)},
      {"stock exchange's open", &index, stock, At(5, 9, 25), At(5, 9, 30)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock.Next({c.session}, monday, c.now, minute, c.auctions), c.next) << c.what;
  }
}

// The earliest event across specs wins. Friday's night opens before the index's Monday 9:30. At
// 9:29:59 the night spec's ticks inside 9:00–10:15 come first. At 11:30 the index afternoon at
// 13:00 comes before 13:30.
TEST_F(EventClockTest, SeveralInstrumentsGiveTheEarliestEvent) {
  EXPECT_EQ(Next({&index, &with_night}, At(2, 15, 30), ticks), At(2, 21, 0));
  EXPECT_EQ(Next({&index, &with_night}, At(5, 9, 29, 59 * kSecond), ticks),
            At(5, 9, 29, 59 * kSecond + kTick));
  EXPECT_EQ(Next({&index}, At(2, 15, 30), ticks), At(5, 9, 30));
  EXPECT_EQ(Next({&index, &with_night}, At(5, 11, 30), ticks), At(5, 13, 0));
}

// Passing no specs, or a default-constructed Resolution, gives kNoEvent even before the night
// session opens.
TEST_F(EventClockTest, NothingToStepThrough) {
  EXPECT_EQ(Next({}, At(2, 15, 30), ticks), kNoEvent);
  EXPECT_EQ(Next({&with_night}, At(2, 15, 30), Resolution{}), kNoEvent);
}

// Returns `open` while `now` is before it; otherwise returns the next whole minute counted from
// `open` strictly after `now`. So 21:00:00.5 gives 21:01, and Monday 10:00:59 gives 10:01 across
// the weekend.
TEST(EventClockIdle, WalksWholeMinutesFromTheDaysOpen) {
  const int64_t open = At(2, 21, 0);
  EXPECT_EQ(EventClock::NextIdleMinute(At(2, 15, 30), open), open);
  EXPECT_EQ(EventClock::NextIdleMinute(open, open), At(2, 21, 1));
  EXPECT_EQ(EventClock::NextIdleMinute(At(2, 21, 0, kTick), open), At(2, 21, 1));
  EXPECT_EQ(EventClock::NextIdleMinute(At(5, 10, 0, 59 * kSecond), open), At(5, 10, 1));
}

}  // namespace
