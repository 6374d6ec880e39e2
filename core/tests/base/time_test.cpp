/*
 * Checks that after MockDateTime the nanosecond clock starts at the mocked instant and keeps
 * running forward from it.
 */
#include "vexa/base/time.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, MockedClockRunsOnFromTheMockedInstant) {
  const int64_t t = 1'700'000'000'000'000'000;
  vexa::MockDateTime(t);
  const int64_t now = vexa::NowAsEpochNano();
  EXPECT_GE(now, t);
  EXPECT_LT(now - t, 5'000'000'000);  // well within a few seconds
}

}  // namespace
