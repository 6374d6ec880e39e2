// The messages waiting to be written on one connection (used on its strand).
// The message being written stays in place until its write completes, since
// the write reads from it. The queue counts the bytes it holds, and what they
// cost in memory, so that a connection can bound them.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace vexa::net::detail {

class WriteQueue {
 public:
  // What a message held costs beyond its text: its string in the queue, and
  // the header and rounding of the text's allocation. Many small messages
  // cost far more than their bytes.
  static constexpr std::size_t kMessageOverhead = 64;

  // The memory `text` takes once pushed.
  static std::size_t CostOf(const std::string& text) { return text.size() + kMessageOverhead; }

  void Push(std::string text) {
    bytes_ += text.size();
    waiting_.push_back(std::move(text));
  }
  // True when a message waits and none is being written.
  bool Ready() const { return !writing_ && !waiting_.empty(); }
  // The bytes of the messages held, the one being written included.
  std::size_t Bytes() const { return bytes_; }
  // The memory of the messages held (see CostOf).
  std::size_t Cost() const { return bytes_ + waiting_.size() * kMessageOverhead; }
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
