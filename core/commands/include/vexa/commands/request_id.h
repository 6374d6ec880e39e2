// Request ids of the subscription commands: the minimal standard generator
// of Park and Miller. Each builder (the API object, each simulated account)
// keeps its own generator.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

class RequestIdGenerator {
 public:
  static constexpr uint64_t kMultiplier = 16807;
  static constexpr uint64_t kModulus = 2147483647;

  // The state is the seed modulo the modulus, and 1 when that is 0.
  explicit RequestIdGenerator(uint64_t seed = 1) { Seed(seed); }

  void Seed(uint64_t seed) {
    state_ = seed % kModulus;
    if (state_ == 0) state_ = 1;
  }

  // Moves the state on and returns it in decimal.
  std::string Next() {
    state_ = state_ * kMultiplier % kModulus;
    return std::to_string(state_);
  }

  uint64_t State() const { return state_; }

 private:
  uint64_t state_ = 1;
};

// A process-wide counter for ids that must never repeat in a process (view
// subscriber ids, chart request ids): unlike an object address, a number is
// never handed out twice. Written in decimal.
std::string NextObjectId();

}  // namespace vexa
