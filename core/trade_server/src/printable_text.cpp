/*
 * Escapes control and direction characters as it walks the bytes, so log lines stay whole; every
 * other byte, invalid UTF-8 included, is copied unchanged.
 */
#include "printable_text.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace vexa::trade_server {
namespace {

// The code point of the UTF-8 sequence at `at` when it is one of the
// characters escaped as \uNNNN, with its length.
struct Escaped {
  uint32_t code_point;
  std::size_t bytes;
};

std::optional<Escaped> DirectionOrC1At(const std::string& text, std::size_t at) {
  auto byte = [&text](std::size_t i) {
    // Past the end it reads 0, which fails every range check, so a sequence cut off at the end of
    // the text is copied, not escaped.
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned lead = byte(at);
  if (lead == 0xc2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9f) {
    return Escaped{byte(at + 1), 2};
  }
  if (lead == 0xd8 && byte(at + 1) == 0x9c) return Escaped{0x061c, 2};
  if (lead != 0xe2) return std::nullopt;
  const unsigned second = byte(at + 1);
  const unsigned third = byte(at + 2);
  if (second < 0x80 || second > 0x81 || third < 0x80 || third > 0xbf) return std::nullopt;
  // Second bytes 0x80 and 0x81 cover U+2000 to U+207F; e2 81 a6 gives 0x2000 + 0x40 + 0x26 =
  // 0x2066.
  const uint32_t code_point = 0x2000 + ((second & 0x3f) << 6) + (third & 0x3f);
  const bool direction = code_point == 0x200e || code_point == 0x200f ||
                         (code_point >= 0x202a && code_point <= 0x202e) ||
                         (code_point >= 0x2066 && code_point <= 0x2069);
  if (!direction) return std::nullopt;
  return Escaped{code_point, 3};
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escaped[8];
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
      ++i;
    } else if (const auto special = DirectionOrC1At(text, i)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", special->code_point);
      out += escaped;
      i += special->bytes;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace vexa::trade_server
