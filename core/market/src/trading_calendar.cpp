/*
 * Marks each day from kFirstYear's first day to kLastYear's last one as open, weekend or holiday,
 * then numbers the open days in order. Holidays come from the product table's listed ranges, plus
 * fixed defaults for years the table's holiday range leaves out.
 */
#include "vexa/market/trading_calendar.h"

#include "vexa/base/civil_date.h"

namespace vexa::market {
namespace {

constexpr uint8_t kOpen = 0;
constexpr uint8_t kWeekend = 1;
constexpr uint8_t kHoliday = 2;

}  // namespace

TradingCalendar::TradingCalendar(const ProductTable& table) {
  Build(&table);
}
TradingCalendar::TradingCalendar() {
  Build(nullptr);
}

void TradingCalendar::Close(int32_t day) {
  // Days outside the built range are ignored.
  if (day < first_day_ || day > last_day_) return;
  uint8_t& c = closed_[day - first_day_];
  // Only open days become holidays, so a weekend stays a weekend; HasNightSession relies on this
  // difference.
  if (c == kOpen) c = kHoliday;
}

void TradingCalendar::Build(const ProductTable* table) {
  first_day_ = DaysFromCivil(kFirstYear, 1, 1);
  last_day_ = DaysFromCivil(kLastYear, 12, 31);
  closed_.assign(last_day_ - first_day_ + 1, kOpen);
  for (int32_t d = first_day_; d <= last_day_; ++d) {
    if (Weekday(d) >= 6) closed_[d - first_day_] = kWeekend;
  }
  // With no table the range is empty (0 to -1), so every year gets the default holidays.
  const int listed_first = table ? table->holiday_first_year : 0;
  const int listed_last = table ? table->holiday_last_year : -1;
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    if (y >= listed_first && y <= listed_last) continue;
    Close(DaysFromCivil(y, 1, 1));
    for (int d = 1; d <= 5; ++d) Close(DaysFromCivil(y, 5, d));
    for (int d = 1; d <= 7; ++d) Close(DaysFromCivil(y, 10, d));
  }
  if (table) {
    for (const auto& h : table->holidays) {
      for (int32_t d = h.first_day; d <= h.last_day; ++d) Close(d);
    }
  }
  // Closed days keep -1; open days are numbered 0, 1, 2 ... in date order.
  index_of_day_.assign(closed_.size(), -1);
  trading_days_.clear();
  for (int32_t d = first_day_; d <= last_day_; ++d) {
    if (closed_[d - first_day_] == kOpen) {
      index_of_day_[d - first_day_] = static_cast<int32_t>(trading_days_.size());
      trading_days_.push_back(d);
    }
  }
}

bool TradingCalendar::IsTradingDay(int32_t day) const {
  // Beyond the built range, every weekday of 5 or less counts as trading.
  if (day < first_day_ || day > last_day_) return Weekday(day) <= 5;
  return closed_[day - first_day_] == kOpen;
}

int32_t TradingCalendar::NextTradingDay(int32_t day) const {
  int32_t d = day + 1;
  while (!IsTradingDay(d)) ++d;
  return d;
}

int32_t TradingCalendar::PrevTradingDay(int32_t day) const {
  int32_t d = day - 1;
  while (!IsTradingDay(d)) --d;
  return d;
}

// Only weekend days may lie between the previous trading day and this one: a Monday after Saturday
// and Sunday has one, but the first day after May 1 to 5 has none.
bool TradingCalendar::HasNightSession(int32_t trading_day) const {
  const int32_t prev = PrevTradingDay(trading_day);
  for (int32_t d = prev + 1; d < trading_day; ++d) {
    if (d >= first_day_ && d <= last_day_ && closed_[d - first_day_] == kHoliday) return false;
  }
  return true;
}

int32_t TradingCalendar::IndexOf(int32_t trading_day) const {
  if (trading_day < first_day_ || trading_day > last_day_) return -1;
  return index_of_day_[trading_day - first_day_];
}

}  // namespace vexa::market
