// Seeded random frames for the protocol readers' fuzz tests: valid frames
// mutated a few edits at a time (bytes flipped, cut, repeated, JSON syntax
// put in), frames nested deep, and plain noise. Frames stay ASCII when the
// corpus is, as websocket text frames must be valid UTF-8. The same seed
// gives the same frames, so a failure names the frame that caused it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vexa::testing {

class FrameMutator {
 public:
  FrameMutator(uint32_t seed, std::vector<std::string> corpus)
      : random_(seed), corpus_(std::move(corpus)) {}

  std::string Next() {
    switch (Below(8)) {
      case 0:
        return Nested();
      case 1:
        return Noise();
      default:
        return Mutated();
    }
  }

 private:
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string Mutated() {
    std::string frame = corpus_[Below(corpus_.size())];
    const size_t edits = 1 + Below(4);
    for (size_t i = 0; i < edits && !frame.empty(); ++i) {
      const size_t at = Below(frame.size());
      switch (Below(5)) {
        case 0:
          frame[at] = static_cast<char>(frame[at] ^ (1 << Below(7)));
          break;
        case 1:
          frame.erase(at, 1 + Below(frame.size() - at));
          break;
        case 2:
          frame.insert(at, frame.substr(at, 1 + Below(32)));
          break;
        case 3:
          frame.insert(at, 1, kSyntax[Below(sizeof(kSyntax) - 1)]);
          break;
        default:
          frame.replace(at, 1, kNumbers[Below(std::size(kNumbers))]);
          break;
      }
    }
    return frame;
  }

  // Arrays or objects opened up to 150,000 deep (under 1 MiB), closed or not.
  std::string Nested() {
    const size_t depth = 1 + Below(150000);
    const bool object = Below(2) == 0;
    std::string frame;
    for (size_t i = 0; i < depth; ++i) frame += object ? R"({"a":)" : "[";
    if (Below(2) == 0) {
      frame += "1";
      for (size_t i = 0; i < depth; ++i) frame += object ? '}' : ']';
    }
    return frame;
  }

  std::string Noise() {
    std::string frame(Below(256), '\0');
    for (char& c : frame) c = static_cast<char>(Below(128));
    return frame;
  }

  static constexpr char kSyntax[] = "[]{}\":,-+.eE\\u0";
  static constexpr const char* kNumbers[] = {"2147483647",
                                             "-2147483649",
                                             "9223372036854775807",
                                             "-9223372036854775808",
                                             "18446744073709551615",
                                             "1e308",
                                             "-1e308",
                                             "1e999",
                                             "0.5",
                                             "null",
                                             "true",
                                             "\"\""};

  std::mt19937 random_;
  std::vector<std::string> corpus_;
};

}  // namespace vexa::testing
