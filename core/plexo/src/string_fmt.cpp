/*
 * Writes a byte string as a quoted JSON string value. It first sums the escaped length of each
 * byte, then reserves exactly that plus two quotes in one guard, and only then writes, so the
 * buffer grows at most once per string.
 */
#include "plexo/logger.h"

namespace plexo {
namespace {

// Length of the escape of one byte; 1 for a byte written as it is.
size_t EscapedLength(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;  // \u00XX
  }
}

void PutEscaped(FastBufferGuard& guard, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      return guard.Put("\\\"", 2);
    case '\\':
      return guard.Put("\\\\", 2);
    case '\b':
      return guard.Put("\\b", 2);
    case '\f':
      return guard.Put("\\f", 2);
    case '\n':
      return guard.Put("\\n", 2);
    case '\r':
      return guard.Put("\\r", 2);
    case '\t':
      return guard.Put("\\t", 2);
    default:
      if (c >= 0x20) return guard.Put(static_cast<char>(c));
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      return guard.Put(escape, 6);
  }
}

}  // namespace

void StringFmt(FastBuffer& buffer, const char* chars, size_t length, bool verbatim) {
  FastBufferGuard guard(buffer);
  if (verbatim) {
    guard.reserve(length + 2);
    guard.Put('"');
    guard.Put(chars, length);
    guard.Put('"');
    return;
  }
  size_t escaped = 0;
  for (size_t i = 0; i < length; ++i)
    escaped += EscapedLength(static_cast<unsigned char>(chars[i]));
  // For a"b, the lengths 1+2+1 give 4, and 6 bytes are reserved with the quotes.
  guard.reserve(escaped + 2);
  guard.Put('"');
  // Equal lengths mean no byte needs escaping, so the text is copied in one call.
  if (escaped == length) {
    guard.Put(chars, length);
  } else {
    for (size_t i = 0; i < length; ++i) PutEscaped(guard, static_cast<unsigned char>(chars[i]));
  }
  guard.Put('"');
}

}  // namespace plexo
