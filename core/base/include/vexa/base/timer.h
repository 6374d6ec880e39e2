// A one-shot interval on the steady clock: expired once the interval set by
// the last Reset has passed. A timer never reset counts as expired.
#pragma once

#include <chrono>

namespace vexa {

class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  void Reset(std::chrono::milliseconds interval) { deadline_ = Clock::now() + interval; }
  bool IsExpired() const { return Clock::now() >= deadline_; }

 private:
  Clock::time_point deadline_{};
};

}  // namespace vexa
