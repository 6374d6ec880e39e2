#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "january_time.h"
#include "vexa/backtest/backtest_driver.h"
#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"

namespace {

using vexa::backtest::BacktestDriver;
using vexa::backtest::Resolution;
using vexa::backtest::Watch;
using vexa::market::Period;
using vexa::market::SessionSpec;
using vexa::market::TradingCalendar;
using vexa::md::BackTestService;

using backtest_test::At;
using backtest_test::kSecond;

// Records the clock each step saw, after the driver ran.
class ClockWatcher : public vexa::EngineService {
 public:
  const char* Name() const override { return "watcher"; }
  void Start(vexa::EngineContext&) override {}
  bool Poll(vexa::EngineContext&) override {
    seen.push_back(vexa::NowAsEpochNano());
    return false;
  }
  std::vector<int64_t> seen;
};

class BacktestDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session.day = {Period{9 * 3600, 9 * 3600 + 120, "", ""}};  // two minutes a day
    MakeEngine();
  }
  void MakeEngine() {
    if (engine) engine->Close();
    service = BackTestService::Create(At(5, 0, 0), At(6, 0, 0));
    BacktestDriver::Hooks hooks;
    hooks.calendar = [this]() -> const TradingCalendar* {
      return calendar_ready ? &calendar : nullptr;
    };
    hooks.watch = [this](Watch& watch) {
      watch = watch_nothing ? Watch{{}, Resolution{}} : Watch{{&session}, resolution};
    };
    watcher = std::make_shared<ClockWatcher>();
    vexa::LkApiOptions options;
    options.backtest_service = service;
    engine = vexa::CreateEngine(options, nullptr,
                                {std::make_shared<BacktestDriver>(service, hooks), watcher});
  }
  void TearDown() override { engine->Close(); }

  TradingCalendar calendar;
  bool calendar_ready = true;
  bool watch_nothing = false;
  SessionSpec session;
  Resolution resolution{false, 60 * kSecond};
  std::shared_ptr<BackTestService> service;
  std::shared_ptr<ClockWatcher> watcher;
  std::shared_ptr<vexa::LkApi> engine;
};

TEST_F(BacktestDriverTest, NonBlockingStepsMoveTheClockFromBarOpenToBarOpen) {
  const int64_t last_tick = 59 * kSecond + kSecond / 2;
  for (int i = 0; i < 4; ++i) engine->RunOnce(0);
  // Each bar's first tick, the session's last tick, the day's end.
  EXPECT_EQ(watcher->seen, (std::vector<int64_t>{At(5, 9, 0), At(5, 9, 1), At(5, 9, 1, last_tick),
                                                 At(5, 15, 30)}));
  EXPECT_EQ(service->GetStatus(), BackTestService::kDayDone);
  // The day stays exhausted until it is settled.
  engine->RunOnce(0);
  EXPECT_EQ(watcher->seen.back(), At(5, 15, 30));
  service->UpdateDateTime();
  EXPECT_EQ(service->GetStatus(), BackTestService::kRunning);
  engine->RunOnce(0);
  EXPECT_EQ(watcher->seen.back(), At(6, 9, 0));
}

TEST_F(BacktestDriverTest, WithNothingWatchedTheClockWalksTheDayMinuteByMinute) {
  watch_nothing = true;
  // Each move is a change of its own: nothing else would show it.
  EXPECT_EQ(engine->RunOnce(0), 1);
  EXPECT_EQ(engine->RunOnce(0), 1);
  // From the day's open: Monday's trading day opens on Friday evening.
  EXPECT_EQ(watcher->seen, (std::vector<int64_t>{At(2, 21, 0), At(2, 21, 1)}));
  // Once something is watched the clock follows it, and a step without
  // records is no change.
  watch_nothing = false;
  EXPECT_EQ(engine->RunOnce(0), 0);
  EXPECT_EQ(watcher->seen.back(), At(5, 9, 0));
}

TEST_F(BacktestDriverTest, BlockingStepsLeaveTheClockAlone) {
  // The period is laid over the calendar at the start: the replay starts at
  // the end of the day before.
  EXPECT_EQ(vexa::NowAsEpochNano(), At(2, 15, 30));
  engine->RunOnce(1);
  engine->RunOnce(1);
  EXPECT_EQ(watcher->seen.back(), At(2, 15, 30));
  engine->RunOnce(0);
  EXPECT_EQ(watcher->seen.back(), At(5, 9, 0));
}

TEST_F(BacktestDriverTest, TicksStepEvery500Milliseconds) {
  resolution = Resolution{true, 0};
  for (int i = 0; i < 3; ++i) engine->RunOnce(0);
  EXPECT_EQ(watcher->seen,
            (std::vector<int64_t>{At(5, 9, 0), At(5, 9, 0, kSecond / 2), At(5, 9, 0, kSecond)}));
}

TEST_F(BacktestDriverTest, WithoutCalendarNothingMovesUntilOneIsKnown) {
  calendar_ready = false;
  MakeEngine();
  engine->RunOnce(0);
  EXPECT_FALSE(service->attached());
  EXPECT_EQ(service->GetStatus(), BackTestService::kRunning);
  EXPECT_EQ(watcher->seen.back(), At(5, 0, 0));
  calendar_ready = true;
  engine->RunOnce(0);
  EXPECT_TRUE(service->attached());
  EXPECT_EQ(watcher->seen.back(), At(5, 9, 0));
}

TEST_F(BacktestDriverTest, ClosingTheEngineGivesBackTheWallClock) {
  engine->RunOnce(0);
  engine->Close();
  EXPECT_GT(vexa::NowAsEpochNano(), At(7, 0, 0));
}

}  // namespace
