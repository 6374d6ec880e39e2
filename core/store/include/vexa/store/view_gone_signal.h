// The signal a registered view raises when it goes: the reader that holds
// the view's registration sweeps its registries at its next apply, and only
// then, instead of testing every registration at every apply.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace vexa {

class ViewGoneSignal {
 public:
  ViewGoneSignal() = default;
  ViewGoneSignal(const ViewGoneSignal&) = delete;
  ViewGoneSignal& operator=(const ViewGoneSignal&) = delete;
  ~ViewGoneSignal() {
    if (flag_) flag_->store(true, std::memory_order_release);
  }

  // The reader's flag, set when the view that owns this signal is destroyed.
  void Attach(std::shared_ptr<std::atomic<bool>> flag) { flag_ = std::move(flag); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace vexa
