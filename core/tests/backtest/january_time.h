// Local (UTC+8) times of January 2026 for the backtest clock tests:
// 2026-01-05 is a Monday.
#pragma once

#include <cstdint>

#include "vexa/base/civil_date.h"

namespace backtest_test {

inline constexpr int64_t kSecond = 1'000'000'000;

inline int64_t At(int day, int hour, int minute, int64_t second_ns = 0) {
  return vexa::LocalMidnight(vexa::DaysFromCivil(2026, 1, day)) +
         (hour * 3600 + minute * 60) * kSecond + second_ns;
}

}  // namespace backtest_test
