/*
 * Checks that RoundHalfAway and FloorExact give the same bit pattern as std::round and std::floor.
 * The comparison goes through the raw bits, so the sign of a zero result and a NaN count too. The
 * inputs are a fixed list of edge values with their negations, then 200000 random values spread
 * over many binary exponents, each with the nearest half and that half's two neighbours.
 */
#include "exact_round.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace md_test {
namespace {

using vexa::market::FloorExact;
using vexa::market::RoundHalfAway;

// Comparing bits instead of doubles makes -0.0 differ from 0.0 and lets a NaN equal a NaN, which
// == would not.
uint64_t Bits(double x) {
  return std::bit_cast<uint64_t>(x);
}

void ExpectLikeTheLibrary(double x) {
  EXPECT_EQ(Bits(RoundHalfAway(x)), Bits(std::round(x))) << x;
  EXPECT_EQ(Bits(FloorExact(x)), Bits(std::floor(x))) << x;
}

TEST(ExactRound, EdgeValuesGiveTheLibrarysBits) {
  const double kTwo52 = 4503599627370496.0;
  const double kInf = std::numeric_limits<double>::infinity();
  // Ties, the largest double below a half, 2^52 (from where every double is an integer), 2^63,
  // subnormals, infinity and NaN; each one is also tried negated.
  const double kEdges[] = {0.0,
                           0.5,
                           1.5,
                           2.5,
                           0.49999999999999994,  // below a half: floor(x + 0.5) gets it wrong
                           0.5000000000000001,
                           1.0 - DBL_EPSILON / 2,
                           kTwo52 - 0.5,
                           kTwo52 - 1.5,
                           kTwo52,
                           kTwo52 + 1,
                           2 * kTwo52 + 2,
                           9.2233720368547758e18,  // 2^63, out of an int64's range
                           1e300,
                           DBL_MAX,
                           DBL_MIN,
                           std::numeric_limits<double>::denorm_min(),
                           3680.3299999999999,
                           0.1 * 3,
                           kInf,
                           std::numeric_limits<double>::quiet_NaN()};
  for (const double x : kEdges) {
    ExpectLikeTheLibrary(x);
    ExpectLikeTheLibrary(-x);
  }
}

TEST(ExactRound, RandomValuesOfEveryScaleGiveTheLibrarysBits) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    // rng() % 130 gives 0 to 129, so the exponent runs from -65 to 64; with a mantissa in (-1, 1),
    // |x| stays below 2^64.
    const int exponent = static_cast<int>(rng() % 130) - 65;
    const double x = std::ldexp(mantissa(rng), exponent);
    ExpectLikeTheLibrary(x);
    // Halves and their neighbours.
    const double half = std::trunc(x) + 0.5;
    ExpectLikeTheLibrary(half);
    ExpectLikeTheLibrary(std::nextafter(half, 0.0));
    ExpectLikeTheLibrary(std::nextafter(half, 1e300));
    // Stops at the first failing value instead of reporting thousands more.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace md_test
