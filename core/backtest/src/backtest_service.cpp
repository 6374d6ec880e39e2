#include "vexa/backtest/backtest_service.h"

#include <algorithm>
#include <limits>

#include "vexa/base/civil_date.h"
#include "vexa/market/trading_calendar.h"

namespace vexa::md {
namespace {

constexpr int64_t kDayEndOffset = kTradingDayEndOffset;
// No exchange opens earlier: night sessions at 21:00 on the evening before
// the trading day, day sessions at 09:00.
constexpr int64_t kNightOpenOffset = 21 * 60 * kNanoPerMinute;
constexpr int64_t kDayOpenOffset = 9 * 60 * kNanoPerMinute;

int64_t TimeOfDay(int64_t t) {
  return t - LocalMidnight(LocalDayOf(t));
}

bool IsMidnight(int64_t t) {
  return TimeOfDay(t) == 0;
}

// The trading day whose replay holds the instant `t`.
int32_t TradingDayOf(const market::TradingCalendar& calendar, int64_t t) {
  const int32_t day = LocalDayOf(t);
  return TimeOfDay(t) >= kDayEndOffset ? calendar.NextTradingDay(day) : calendar.OnOrAfter(day);
}

// The first instant at which anything of `trading_day` can trade.
int64_t EarliestOpen(const market::TradingCalendar& calendar, int32_t trading_day) {
  if (calendar.HasNightSession(trading_day)) {
    return LocalMidnight(calendar.PrevTradingDay(trading_day)) + kNightOpenOffset;
  }
  return LocalMidnight(trading_day) + kDayOpenOffset;
}

}  // namespace

bool BackTestService::HoldsTime(int64_t start_dt, int64_t end_dt) {
  return end_dt > start_dt || (end_dt == start_dt && IsMidnight(end_dt));
}

int64_t BackTestService::LastInstant(int64_t end_dt) {
  return IsMidnight(end_dt) ? end_dt + kDayEndOffset : end_dt;
}

std::shared_ptr<BackTestService> BackTestService::Create(int64_t start_dt, int64_t end_dt) {
  return std::make_shared<BackTestService>(start_dt, end_dt);
}

BackTestService::BackTestService(int64_t start, int64_t end)
    : start_dt(start), end_dt(end), clock_(start) {}

int64_t BackTestService::EndOfTradingDay(int32_t day) const {
  const int64_t end = LocalMidnight(day) + kDayEndOffset;
  return day == last_day_ ? std::min(end, end_limit_) : end;
}

int64_t BackTestService::DayEnd() const {
  return EndOfTradingDay(day_);
}

int64_t BackTestService::DayOpen() const {
  return calendar_ != nullptr ? EarliestOpen(*calendar_, day_) : start_dt;
}

void BackTestService::Attach(const market::TradingCalendar& calendar) {
  calendar_ = &calendar;
  int64_t clock = start_dt;
  if (IsMidnight(start_dt)) {
    first_day_ = calendar.OnOrAfter(LocalDayOf(start_dt));
    // The replay of a whole day starts where the day before ended, ahead of
    // its night session.
    clock = LocalMidnight(calendar.PrevTradingDay(first_day_)) + kDayEndOffset;
  } else {
    first_day_ = TradingDayOf(calendar, start_dt);
  }
  if (IsMidnight(end_dt)) {
    last_day_ = calendar.OnOrBefore(LocalDayOf(end_dt));
    end_limit_ = std::numeric_limits<int64_t>::max();
  } else {
    last_day_ = TradingDayOf(calendar, end_dt);
    end_limit_ = end_dt;
    // A period that ends before its last day opens never traded that day: it
    // ends with the whole day before, whose close the end moment follows.
    if (end_dt <= EarliestOpen(calendar, last_day_)) {
      last_day_ = calendar.PrevTradingDay(last_day_);
      end_limit_ = std::numeric_limits<int64_t>::max();
    }
  }
  day_ = first_day_;
  SetClock(clock);
  if (first_day_ > last_day_ || clock >= DayEnd()) {
    SetStatus(first_day_ > last_day_ ? kFinished : kDayDone);
  } else {
    SetStatus(kRunning);
  }
}

void BackTestService::AdvanceTo(int64_t t) {
  if (GetStatus() != kRunning) return;
  const int64_t now = GetCurrentDateTime();
  SetClock(std::clamp(t, now, std::max(now, DayEnd())));
}

void BackTestService::FinishDay() {
  if (GetStatus() != kRunning) return;
  SetClock(std::max(GetCurrentDateTime(), DayEnd()));
  SetStatus(kDayDone);
}

void BackTestService::UpdateDateTime() {
  if (GetStatus() != kDayDone || calendar_ == nullptr) return;
  if (day_end_) day_end_(day_, GetCurrentDateTime());
  if (day_ >= last_day_) {
    SetStatus(kFinished);
    return;
  }
  day_ = calendar_->NextTradingDay(day_);
  SetStatus(GetCurrentDateTime() >= DayEnd() ? kDayDone : kRunning);
}

}  // namespace vexa::md
