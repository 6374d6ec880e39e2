// The live equity curve's points.
#include "web_gui/live_curve.h"

#include <cmath>

namespace Lumak2::web {

void LiveCurve::Add(int64_t time, double balance) {
  if (!std::isfinite(balance)) return;
  const int64_t minute = time / vexa::kNanoPerMinute;
  // A new minute starts with time 0, so its first nonnegative time is stored; an older time never
  // replaces a newer point.
  GuiCurvePoint& point = points_[minute];
  if (point.time <= time) point = {time, balance};
  const int64_t newest = points_.rbegin()->first;
  // Drops minutes at or below the newest minus kMinutesKept, so at most kMinutesKept minutes
  // remain, ending at the newest.
  points_.erase(points_.begin(), points_.upper_bound(newest - kMinutesKept));
}

std::vector<GuiCurvePoint> LiveCurve::Points() const {
  std::vector<GuiCurvePoint> points;
  points.reserve(points_.size());
  for (const auto& [minute, point] : points_) points.push_back(point);
  return points;
}

}  // namespace Lumak2::web
