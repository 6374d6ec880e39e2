// The core library's clock and time conversions. All times are epoch
// nanoseconds.
#pragma once

#include <cstdint>

namespace vexa {

// The wall clock, or after MockDateTime(t): t plus the real time elapsed
// since that call.
int64_t NowAsEpochNano();

// Makes the clock read `epoch_nano` now and run on from there.
void MockDateTime(int64_t epoch_nano);

}  // namespace vexa
