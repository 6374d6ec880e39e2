// The quiet NaN that marks a price or rate as not given.
#pragma once

#include <limits>

namespace vexa {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace vexa
