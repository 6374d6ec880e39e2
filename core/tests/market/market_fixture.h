// One simulated exchange per test binary, loaded from the package's table
// with a fixed clock: 2025-12-10 10:00 (UTC+8), a Wednesday.
#pragma once

#include <memory>

#include "vexa/base/civil_date.h"
#include "vexa/market/simulated_exchange.h"

namespace md_test {

using namespace vexa;
using namespace vexa::market;

inline int64_t LocalTime(int y, int m, int d, int hh, int mm, int ss = 0) {
  return LocalMidnight(DaysFromCivil(y, m, d)) + (hh * 3600 + mm * 60 + ss) * kNanoPerSecond;
}

inline const int64_t kNow = LocalTime(2025, 12, 10, 10, 0);

inline SimulatedExchange& Exchange() {
  static std::unique_ptr<SimulatedExchange> exchange =
      SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data", kNow);
  return *exchange;
}

inline int32_t Index(const char* symbol) {
  return Exchange().catalogue().IndexOf(symbol);
}

}  // namespace md_test
