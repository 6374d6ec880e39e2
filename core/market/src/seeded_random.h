// Counter-based random numbers: every draw is a pure function of a seed and
// a few integer coordinates (product, day, minute ...), so any part of the
// simulated market can be generated on its own and always comes out equal.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace vexa::market {

constexpr uint64_t Mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr uint64_t HashText(std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
  for (const char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

class SeededRandom {
 public:
  SeededRandom(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0)
      : state_(Mix64(seed ^ Mix64(a ^ Mix64(b ^ Mix64(c))))) {}

  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Moves on as `count` calls of Next() would.
  void Skip(uint64_t count) { state_ += count * 0x9E3779B97F4A7C15ULL; }
  // Uniform in (0, 1).
  double Uniform() {
    return (static_cast<double>(Next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
  // Standard normal (Box-Muller; the second value is kept for the next call).
  double Normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    const double r = std::sqrt(-2.0 * std::log(Uniform()));
    const double a = 6.283185307179586 * Uniform();
    spare_ = r * std::sin(a);
    has_spare_ = true;
    return r * std::cos(a);
  }

 private:
  uint64_t state_;
  double spare_ = 0;
  bool has_spare_ = false;
};

}  // namespace vexa::market
