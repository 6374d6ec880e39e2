#include "vexa/base/time.h"

#include <atomic>
#include <chrono>

namespace vexa {
namespace {

// Offset added to the wall clock; 0 until MockDateTime. Read from several
// threads (logging), written rarely: an atomic is enough.
std::atomic<int64_t> g_mock_offset{0};
// The backtest's simulated time, or null.
std::atomic<const std::atomic<int64_t>*> g_simulated{nullptr};

int64_t WallClockNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t NowAsEpochNano() {
  if (const std::atomic<int64_t>* simulated = g_simulated.load(std::memory_order_acquire)) {
    return simulated->load(std::memory_order_acquire);
  }
  return WallClockNano() + g_mock_offset.load(std::memory_order_relaxed);
}

void MockDateTime(int64_t epoch_nano) {
  g_mock_offset.store(epoch_nano - WallClockNano(), std::memory_order_relaxed);
}

void SetSimulatedClock(const std::atomic<int64_t>* source) {
  g_simulated.store(source, std::memory_order_release);
}

}  // namespace vexa
