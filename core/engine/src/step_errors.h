// Collects the first exception of an engine step, so the step can finish its
// work (snapshots, view callbacks) before the exception leaves RunOnce.
#pragma once

#include <exception>

namespace vexa::engine {

class StepErrors {
 public:
  // Call inside a catch block.
  void KeepCurrent() {
    if (!first_) first_ = std::current_exception();
  }

  template <typename F>
  void Run(F&& f) {
    try {
      f();
    } catch (...) {
      KeepCurrent();
    }
  }

  void RethrowFirst() {
    if (first_) {
      std::exception_ptr e = first_;
      first_ = nullptr;
      std::rethrow_exception(e);
    }
  }

 private:
  std::exception_ptr first_;
};

}  // namespace vexa::engine
