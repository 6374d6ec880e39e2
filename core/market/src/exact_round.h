// std::round and std::floor without a call into the maths library: the
// build targets plain x86-64, which has no instruction for either, and the
// price process rounds every tick's price and book. The results are those of
// the library bit for bit, the sign of zero, infinities and NaN included.
#pragma once

#include <cmath>
#include <cstdint>

namespace vexa::market {

// From 2^52 on every double is a whole number.
inline constexpr double kWholeFrom = 4503599627370496.0;

// Halves away from zero, as std::round.
inline double RoundHalfAway(double x) {
  const double a = std::fabs(x);
  if (!(a < kWholeFrom)) return x;  // whole already, infinite or NaN
  double whole = static_cast<double>(static_cast<int64_t>(a));
  // The fraction a - whole is exact.
  if (a - whole >= 0.5) whole += 1.0;
  return std::copysign(whole, x);
}

// As std::floor.
inline double FloorExact(double x) {
  if (!(std::fabs(x) < kWholeFrom)) return x;
  double whole = static_cast<double>(static_cast<int64_t>(x));  // towards zero
  if (whole > x) whole -= 1.0;
  // -0.5 gives -1; -0.0 stays -0.0.
  return std::copysign(whole, x);
}

}  // namespace vexa::market
