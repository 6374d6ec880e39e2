#include "vexa/time.h"

#include <atomic>
#include <chrono>

namespace vexa {
namespace {

// Offset added to the wall clock; 0 until MockDateTime. Read from several
// threads (logging), written rarely: an atomic is enough.
std::atomic<int64_t> g_mock_offset{0};

int64_t WallClockNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t NowAsEpochNano() {
  return WallClockNano() + g_mock_offset.load(std::memory_order_relaxed);
}

void MockDateTime(int64_t epoch_nano) {
  g_mock_offset.store(epoch_nano - WallClockNano(), std::memory_order_relaxed);
}

}  // namespace vexa
