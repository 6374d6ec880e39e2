// The one door through which a connection's callbacks reach the user. Shut()
// waits for a callback running on another thread and lets no callback through
// afterwards; a callback may shut the gate itself (the lock is recursive).
#pragma once

#include <mutex>
#include <utility>

namespace vexa::net::detail {

template <class Callbacks>
class CallbackGate {
 public:
  explicit CallbackGate(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

  // Runs call(callbacks) unless the gate is shut; true when it ran.
  template <class Call>
  bool Pass(Call&& call) {
    std::lock_guard lock(mutex_);
    if (shut_) {
      return false;
    }
    std::forward<Call>(call)(callbacks_);
    return true;
  }

  // Like Pass, and shuts the gate after the call (a last callback).
  template <class Call>
  bool PassLast(Call&& call) {
    std::lock_guard lock(mutex_);
    if (shut_) {
      return false;
    }
    shut_ = true;
    std::forward<Call>(call)(callbacks_);
    return true;
  }

  void Shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }

 private:
  std::recursive_mutex mutex_;
  bool shut_ = false;
  Callbacks callbacks_;
};

}  // namespace vexa::net::detail
