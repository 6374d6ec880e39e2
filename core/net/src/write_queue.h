// The messages waiting to be written on one connection (used on its strand).
// The message being written stays in place until its write completes, since
// the write reads from it. The queue counts the bytes it holds, so that a
// connection can bound them.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace vexa::net::detail {

class WriteQueue {
 public:
  void Push(std::string text) {
    bytes_ += text.size();
    waiting_.push_back(std::move(text));
  }
  // True when a message waits and none is being written.
  bool Ready() const { return !writing_ && !waiting_.empty(); }
  // The bytes of the messages held, the one being written included.
  std::size_t Bytes() const { return bytes_; }
  // The message to write next; it is being written until Done().
  const std::string& Begin() {
    writing_ = true;
    return waiting_.front();
  }
  void Done() {
    writing_ = false;
    bytes_ -= waiting_.front().size();
    waiting_.pop_front();
  }
  // Drops the waiting messages, keeping the one being written.
  void Drop() {
    const auto kept = waiting_.begin() + (writing_ ? 1 : 0);
    for (auto it = kept; it != waiting_.end(); ++it) bytes_ -= it->size();
    waiting_.erase(kept, waiting_.end());
  }

 private:
  std::deque<std::string> waiting_;
  std::size_t bytes_ = 0;
  bool writing_ = false;
};

}  // namespace vexa::net::detail
