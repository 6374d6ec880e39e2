/*
 * Tests BackTestService, which replays a period as trading days taken from a TradingCalendar.
 * After Attach the clock starts at the previous day's end, AdvanceTo moves it only forward within
 * the current day, FinishDay marks the day done, and UpdateDateTime settles a done day through the
 * day-end handler and moves to the next trading day until the period is finished. Local midnights
 * stand for whole days, and other instants cut the period inside a day. The last test checks that
 * the engine clock reads the service while it is the simulated clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "vexa/backtest/backtest_service.h"
#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/market/trading_calendar.h"

namespace {

using vexa::DaysFromCivil;
using vexa::kNanoPerMinute;
using vexa::LocalMidnight;
using vexa::market::TradingCalendar;
using vexa::md::BackTestService;

// Nanoseconds in an hour, built from the library's minute.
constexpr int64_t kHour = 60 * kNanoPerMinute;

// Local (UTC+8) time of a January 2026 day: 2026-01-05 is a Monday.
int64_t Jan(int day, int64_t time_of_day = 0) {
  // For example, Jan(5, 9 * kHour) is 09:00 local time on Monday 5 January.
  return LocalMidnight(DaysFromCivil(2026, 1, day)) + time_of_day;
}
// The day number in the same form trading_day() and the settlement handler use.
int32_t JanDay(int day) {
  return DaysFromCivil(2026, 1, day);
}

class BackTestServiceTest : public ::testing::Test {
 protected:
  // Each settlement is recorded as its trading day and the clock at that moment. The expectations
  // show that the default calendar opens weekdays with a night session from 21:00 and closes at
  // 15:30.
  std::shared_ptr<BackTestService> Attached(int64_t start, int64_t end) {
    auto service = BackTestService::Create(start, end);
    service->SetDayEndHandler([this](int32_t day, int64_t now) { settled.emplace_back(day, now); });
    service->Attach(calendar);
    return service;
  }

  // Runs the period to its end, finishing each day at once.
  void RunToEnd(BackTestService& service) {
    // The guard stops the loop after 100 days, so a service that never finishes fails its
    // expectations instead of hanging the test.
    for (int guard = 0; guard < 100 && service.GetStatus() != BackTestService::kFinished; ++guard) {
      service.FinishDay();
      service.UpdateDateTime();
    }
  }

  TradingCalendar calendar;
  std::vector<std::pair<int32_t, int64_t>> settled;
};

TEST_F(BackTestServiceTest, KeepsThePeriodAsGiven) {
  auto service = BackTestService::Create(Jan(5), Jan(9));
  EXPECT_EQ(service->start_dt, Jan(5));
  EXPECT_EQ(service->end_dt, Jan(9));
  EXPECT_EQ(service->GetStatus(), BackTestService::kRunning);
  EXPECT_EQ(service->GetCurrentDateTime(), Jan(5));
}

// Monday 5 to Friday 9 January gives five trading days, each settled once at its own 15:30 close.
TEST_F(BackTestServiceTest, DatesReplayWholeTradingDaysAndSettleEachOnce) {
  auto service = Attached(Jan(5), Jan(9));
  // The replay starts at the end of the trading day before, ahead of the
  // night session of the first day.
  EXPECT_EQ(service->GetCurrentDateTime(), Jan(2, 15 * kHour + 30 * kNanoPerMinute));
  EXPECT_EQ(service->trading_day(), JanDay(5));
  EXPECT_EQ(service->DayEnd(), Jan(5, 15 * kHour + 30 * kNanoPerMinute));
  // Friday's night session opens Monday's trading day.
  EXPECT_EQ(service->DayOpen(), Jan(2, 21 * kHour));
  RunToEnd(*service);
  std::vector<int32_t> days;
  for (const auto& [day, now] : settled) {
    days.push_back(day);
    EXPECT_EQ(now, LocalMidnight(day) + 15 * kHour + 30 * kNanoPerMinute);
  }
  EXPECT_EQ(days, (std::vector<int32_t>{JanDay(5), JanDay(6), JanDay(7), JanDay(8), JanDay(9)}));
  EXPECT_EQ(service->GetStatus(), BackTestService::kFinished);
}

// Trading days 5 to 9 and 12 to 13 make seven, so index 4 is Friday 9 and index 5 is Monday 12.
TEST_F(BackTestServiceTest, ClosedDaysAreSkipped) {
  // Saturday 3 January to Tuesday 13 January: the weekend is left out.
  auto service = Attached(Jan(3), Jan(13));
  EXPECT_EQ(service->trading_day(), JanDay(5));
  RunToEnd(*service);
  ASSERT_EQ(settled.size(), 7u);
  EXPECT_EQ(settled[4].first, JanDay(9));
  EXPECT_EQ(settled[5].first, JanDay(12));
}

// 10 and 11 January are Saturday and Sunday, so the service is finished at Attach and a later
// UpdateDateTime settles nothing.
TEST_F(BackTestServiceTest, PeriodWithoutTradingDaysIsOverAtOnce) {
  auto service = Attached(Jan(10), Jan(11));
  EXPECT_EQ(service->GetStatus(), BackTestService::kFinished);
  service->UpdateDateTime();
  EXPECT_TRUE(settled.empty());
}

// first_day and last_day are January days, first_clock is the clock after Attach, and last_day_end
// is the clock the last settlement reports.
struct InstantCase {
  int64_t start;
  int64_t end;
  int first_day;
  int last_day;
  int64_t first_clock;
  int64_t last_day_end;
};

class BackTestInstantTest : public BackTestServiceTest,
                            public ::testing::WithParamInterface<InstantCase> {};

TEST_P(BackTestInstantTest, TimesOfDayAreInstants) {
  const InstantCase& c = GetParam();
  auto service = Attached(c.start, c.end);
  EXPECT_EQ(service->trading_day(), JanDay(c.first_day));
  EXPECT_EQ(service->GetCurrentDateTime(), c.first_clock);
  RunToEnd(*service);
  ASSERT_FALSE(settled.empty());
  EXPECT_EQ(settled.back().first, JanDay(c.last_day));
  EXPECT_EQ(settled.back().second, c.last_day_end);
}

// A start instant sets the clock to itself instead of the previous day's end, and an end instant
// becomes the last settlement's time unless it falls between the close and the night session.
INSTANTIATE_TEST_SUITE_P(Periods, BackTestInstantTest,
                         ::testing::Values(
                             // Morning to mid-morning of the next day: the last day ends early.
                             InstantCase{Jan(5, 9 * kHour), Jan(6, 10 * kHour), 5, 6,
                                         Jan(5, 9 * kHour), Jan(6, 10 * kHour)},
                             // After a day's close an instant belongs to the next trading day,
                             // whose night session opens that evening.
                             InstantCase{Jan(5, 16 * kHour), Jan(7, 22 * kHour), 6, 8,
                                         Jan(5, 16 * kHour), Jan(7, 22 * kHour)},
                             // Friday evening belongs to Monday.
                             InstantCase{Jan(9, 21 * kHour), Jan(12, 11 * kHour), 12, 12,
                                         Jan(9, 21 * kHour), Jan(12, 11 * kHour)},
                             // An end from the close until the night session opens trades
                             // nothing of the next day: the period ends with the whole day.
                             InstantCase{Jan(5), Jan(6, 15 * kHour + 30 * kNanoPerMinute), 5, 6,
                                         Jan(2, 15 * kHour + 30 * kNanoPerMinute),
                                         Jan(6, 15 * kHour + 30 * kNanoPerMinute)},
                             InstantCase{Jan(8, 9 * kHour), Jan(9, 21 * kHour), 8, 9,
                                         Jan(8, 9 * kHour),
                                         Jan(9, 15 * kHour + 30 * kNanoPerMinute)}));

// HoldsTime is true for equal dates and for an end later than the start, and false for equal
// instants inside a day or an end before the start.
TEST_F(BackTestServiceTest, TwoEqualDatesHoldOneDayAndEqualInstantsNothing) {
  EXPECT_TRUE(BackTestService::HoldsTime(Jan(5), Jan(5)));
  EXPECT_TRUE(BackTestService::HoldsTime(Jan(5), Jan(5, 1)));
  EXPECT_FALSE(BackTestService::HoldsTime(Jan(5, 9 * kHour), Jan(5, 9 * kHour)));
  EXPECT_FALSE(BackTestService::HoldsTime(Jan(6), Jan(5)));
  auto service = Attached(Jan(5), Jan(5));
  RunToEnd(*service);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled.front().first, JanDay(5));
}

// A move backwards is ignored and a move past DayEnd stops at DayEnd, but reaching the end does
// not finish the day by itself.
TEST_F(BackTestServiceTest, ClockMovesForwardInsideTheDayOnly) {
  auto service = Attached(Jan(5), Jan(6));
  const int64_t start = service->GetCurrentDateTime();
  service->AdvanceTo(start - kHour);
  EXPECT_EQ(service->GetCurrentDateTime(), start);
  service->AdvanceTo(Jan(5, 9 * kHour));
  EXPECT_EQ(service->GetCurrentDateTime(), Jan(5, 9 * kHour));
  service->AdvanceTo(Jan(5, 20 * kHour));
  EXPECT_EQ(service->GetCurrentDateTime(), service->DayEnd());
  EXPECT_EQ(service->GetStatus(), BackTestService::kRunning);
}

// Before FinishDay, UpdateDateTime changes nothing; after it, one settlement and the next trading
// day follow.
TEST_F(BackTestServiceTest, UpdateDateTimeActsOnlyOnAnExhaustedDay) {
  auto service = Attached(Jan(5), Jan(6));
  service->UpdateDateTime();
  EXPECT_TRUE(settled.empty());
  EXPECT_EQ(service->trading_day(), JanDay(5));
  service->FinishDay();
  EXPECT_EQ(service->GetStatus(), BackTestService::kDayDone);
  // A finished day does not move the clock any more.
  service->AdvanceTo(Jan(6, 9 * kHour));
  EXPECT_EQ(service->GetCurrentDateTime(), Jan(5, 15 * kHour + 30 * kNanoPerMinute));
  service->UpdateDateTime();
  EXPECT_EQ(settled.size(), 1u);
  EXPECT_EQ(service->trading_day(), JanDay(6));
  EXPECT_EQ(service->GetStatus(), BackTestService::kRunning);
}

// With no handler set, settling still moves through the period to kFinished.
TEST_F(BackTestServiceTest, WithoutHandlerDaysStillEnd) {
  auto service = BackTestService::Create(Jan(5), Jan(6));
  service->Attach(calendar);
  service->FinishDay();
  service->UpdateDateTime();
  service->FinishDay();
  service->UpdateDateTime();
  EXPECT_EQ(service->GetStatus(), BackTestService::kFinished);
}

}  // namespace

namespace {

// While the service's clock source is installed, reading the time twice gives the same value, so
// reading does not move it; after it is removed, NowAsEpochNano is back on the wall clock, past
// the replayed dates.
TEST(SimulatedClock, EngineClockReadsTheBacktestTimeWhileSet) {
  TradingCalendar calendar;
  auto service = BackTestService::Create(Jan(5), Jan(6));
  service->Attach(calendar);
  vexa::SetSimulatedClock(service->ClockSource());
  service->AdvanceTo(Jan(5, 9 * kHour));
  EXPECT_EQ(vexa::NowAsEpochNano(), Jan(5, 9 * kHour));
  EXPECT_EQ(vexa::NowAsEpochNano(), Jan(5, 9 * kHour));
  vexa::SetSimulatedClock(nullptr);
  EXPECT_GT(vexa::NowAsEpochNano(), Jan(7));
}

}  // namespace
