// The equity curve of a live run as the strategy keeps it: the newest
// balance of each minute, for the last 24 hours, so that a page that
// connects late draws the same curve as one open all along.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "vexa/base/time.h"

namespace Lumak2::web {

struct GuiCurvePoint {
  int64_t time = 0;  // epoch ns
  double balance = 0;
};

class LiveCurve {
 public:
  static constexpr int64_t kMinutesKept = vexa::kNanoPerDay / vexa::kNanoPerMinute;

  // Keeps `balance` as the point of the minute of `time` unless that minute
  // holds a newer one; forgets minutes more than a day before the newest.
  void Add(int64_t time, double balance);
  // Oldest first.
  std::vector<GuiCurvePoint> Points() const;

 private:
  std::map<int64_t, GuiCurvePoint> points_;  // by minute
};

}  // namespace Lumak2::web
