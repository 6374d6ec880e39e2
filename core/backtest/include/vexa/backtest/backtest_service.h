// The backtest clock. A backtest replays a period in simulated time, one
// trading day after the other: the engine's market data and trade simulator
// run on this clock, each non-blocking engine step moves it to the next event
// of the finest subscribed resolution, and the caller settles each exhausted
// day with UpdateDateTime.
//
// States: 1 running, 2 the current trading day is exhausted (the clock
// stands at the day's end; call UpdateDateTime), 3 the period is over.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vexa::market {
class TradingCalendar;
}  // namespace vexa::market

namespace vexa::md {

class BackTestService {
 public:
  enum class Status : uint8_t { kRunning = 1, kDayDone = 2, kFinished = 3 };
  using enum Status;

  // Settles one trading day (day number since 1970-01-01) at the clock `now`.
  using DayEndHandler = std::function<void(int32_t trading_day, int64_t now)>;

  // A period from `start_dt` to `end_dt` (epoch nanoseconds). A time at local
  // midnight (UTC+8) stands for the whole trading day of that date; any other
  // time for that instant. Only days that trade belong to the period: an end
  // moment before its trading day opens ends the period with the day before.
  static std::shared_ptr<BackTestService> Create(int64_t start_dt, int64_t end_dt);
  // Whether such a period holds any time: it ends after it starts, or both
  // ends name the same whole trading day.
  static bool HoldsTime(int64_t start_dt, int64_t end_dt);
  // The last instant such a period can replay: the close of the whole
  // trading day that a local midnight stands for, else `end_dt` itself.
  static int64_t LastInstant(int64_t end_dt);

  BackTestService(int64_t start_dt, int64_t end_dt);
  BackTestService(const BackTestService&) = delete;
  BackTestService& operator=(const BackTestService&) = delete;

  // The period as given.
  const int64_t start_dt;
  const int64_t end_dt;

  // Safe to call from any thread.
  Status GetStatus() const { return status_.load(std::memory_order_acquire); }
  int64_t GetCurrentDateTime() const { return clock_.load(std::memory_order_acquire); }

  // In state 2: settles the exhausted day through the day-end handler, then
  // moves to the next trading day of the period (state 1) or ends the period
  // (state 3). Does nothing in the other states. On the engine's thread.
  void UpdateDateTime();

  // Engine side, on the engine's thread.

  // Lays the period over the exchange calendar: the clock goes to the start
  // of the first trading day. Until then the clock reads the period's start
  // and the state is 1. A period without trading days ends at once.
  void Attach(const market::TradingCalendar& calendar);
  bool attached() const { return calendar_ != nullptr; }
  // The trading day being replayed (0 before Attach).
  int32_t trading_day() const { return day_; }
  // The instant at which the current trading day is over.
  int64_t DayEnd() const;
  // The instant at which trading day `day` (day number) is over: where the
  // clock stands when that day is settled.
  int64_t EndOfTradingDay(int32_t day) const;
  // The first instant at which anything of the current trading day trades:
  // 21:00 on the evening before when it has a night session, else 09:00.
  int64_t DayOpen() const;
  // Moves the clock forward to `t`, never back and never past DayEnd().
  void AdvanceTo(int64_t t);
  // The current trading day is exhausted: the clock goes to DayEnd(), state 2.
  void FinishDay();
  // The handler that settles a day; an empty one removes it.
  void SetDayEndHandler(DayEndHandler handler) { day_end_ = std::move(handler); }
  // From now on the clock also stops at the first instant of every pause of
  // the watched sessions (Resolution::pauses): trading statuses that follow
  // it then show every break, even where no tick or bar lies inside it.
  // Safe to call from any thread.
  void StopAtPauses() { stops_at_pauses_.store(true, std::memory_order_relaxed); }
  bool stops_at_pauses() const { return stops_at_pauses_.load(std::memory_order_relaxed); }
  // Whether the clock stands held until the rows the market data shows reach
  // its next move (rows fetched from a market-data server): the caller's next
  // step may wait for them instead of polling. Safe to read from any thread.
  void SetHeldForRows(bool held) { held_for_rows_.store(held, std::memory_order_relaxed); }
  bool held_for_rows() const { return held_for_rows_.load(std::memory_order_relaxed); }
  // The simulated time, for vexa::SetSimulatedClock.
  const std::atomic<int64_t>* ClockSource() const { return &clock_; }

 private:
  void SetClock(int64_t t) { clock_.store(t, std::memory_order_release); }
  void SetStatus(Status s) { status_.store(s, std::memory_order_release); }

  const market::TradingCalendar* calendar_ = nullptr;
  int32_t first_day_ = 0;
  int32_t last_day_ = 0;
  int32_t day_ = 0;
  // The period ends at this instant on its last day (INT64_MAX: at the day's end).
  int64_t end_limit_ = 0;
  DayEndHandler day_end_;
  std::atomic<bool> stops_at_pauses_{false};
  std::atomic<bool> held_for_rows_{false};
  std::atomic<int64_t> clock_;
  std::atomic<Status> status_{kRunning};
};

}  // namespace vexa::md
