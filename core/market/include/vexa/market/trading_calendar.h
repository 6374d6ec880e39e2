// The exchange calendar: which days trade and whether the evening before a
// trading day has a night session.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/market/product_table.h"

namespace vexa::market {

class TradingCalendar {
 public:
  // Days covered; outside them the calendar answers from weekends only.
  static constexpr int kFirstYear = 1990;
  static constexpr int kLastYear = 2060;

  // Weekends, the listed holidays and, for years outside the listed ones,
  // New Year's Day, 1-5 May and 1-7 October.
  explicit TradingCalendar(const ProductTable& table);
  TradingCalendar();

  bool IsTradingDay(int32_t day) const;
  // The first trading day strictly after / before `day`.
  int32_t NextTradingDay(int32_t day) const;
  int32_t PrevTradingDay(int32_t day) const;
  int32_t OnOrAfter(int32_t day) const { return IsTradingDay(day) ? day : NextTradingDay(day); }
  int32_t OnOrBefore(int32_t day) const { return IsTradingDay(day) ? day : PrevTradingDay(day); }
  // The evening of the previous trading day holds the night session of
  // `trading_day` unless a holiday lies between them (no night session
  // before a holiday break).
  bool HasNightSession(int32_t trading_day) const;

  // Trading days in [first, last] counted in order: the index of a trading
  // day, and the trading day of an index. Indices are stable for the
  // calendar's whole range.
  int32_t IndexOf(int32_t trading_day) const;  // -1 when not a trading day
  int32_t DayAt(int32_t index) const { return trading_days_[index]; }
  int32_t TradingDayCount() const { return static_cast<int32_t>(trading_days_.size()); }
  int32_t FirstDay() const { return first_day_; }
  int32_t LastDay() const { return last_day_; }

 private:
  void Build(const ProductTable* table);
  void Close(int32_t day);

  int32_t first_day_ = 0;
  int32_t last_day_ = 0;
  std::vector<uint8_t> closed_;        // per day: 0 trading, 1 weekend, 2 holiday
  std::vector<int32_t> index_of_day_;  // per day: trading-day index or -1
  std::vector<int32_t> trading_days_;
};

}  // namespace vexa::market
