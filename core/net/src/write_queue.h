// The messages waiting to be written on one connection (used on its strand).
// The message being written stays in place until its write completes, since
// the write reads from it.
#pragma once

#include <deque>
#include <string>

namespace vexa::net::detail {

class WriteQueue {
 public:
  void Push(std::string text) { waiting_.push_back(std::move(text)); }
  // True when a message waits and none is being written.
  bool Ready() const { return !writing_ && !waiting_.empty(); }
  // The message to write next; it is being written until Done().
  const std::string& Begin() {
    writing_ = true;
    return waiting_.front();
  }
  void Done() {
    writing_ = false;
    waiting_.pop_front();
  }
  // Drops the waiting messages, keeping the one being written.
  void Drop() { waiting_.erase(waiting_.begin() + (writing_ ? 1 : 0), waiting_.end()); }

 private:
  std::deque<std::string> waiting_;
  bool writing_ = false;
};

}  // namespace vexa::net::detail
