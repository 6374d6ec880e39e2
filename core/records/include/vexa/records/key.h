// Record keys join their parts with "|".
#pragma once

#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "vexa/base/nstring.h"

namespace vexa {

// A key part as text, converted from each type a key is made of; a number
// is written into the part's own buffer.
class KeyPart {
 public:
  KeyPart(std::string_view text) : text_(text) {}
  KeyPart(const std::string& text) : text_(text) {}
  KeyPart(const char* text) : text_(text) {}
  KeyPart(const NString& text) : text_(text.view()) {}
  KeyPart(int number) {
    const auto end = std::to_chars(digits_, digits_ + sizeof(digits_), number).ptr;
    text_ = std::string_view(digits_, static_cast<size_t>(end - digits_));
  }
  KeyPart(const KeyPart&) = delete;
  KeyPart& operator=(const KeyPart&) = delete;

  std::string_view text() const { return text_; }

 private:
  char digits_[12];
  std::string_view text_;
};

inline std::string JoinKeyParts(std::initializer_list<std::string_view> parts) {
  size_t size = parts.size() - 1;
  for (std::string_view part : parts) size += part.size();
  std::string key;
  key.reserve(size);
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) key.push_back('|');
    key.append(part);
    first = false;
  }
  return key;
}

template <typename... Parts>
std::string JoinKey(const Parts&... parts) {
  return JoinKeyParts({KeyPart(parts).text()...});
}

// "SHFE.cu2601" -> {"SHFE", "cu2601"}; a symbol without "." gives the whole
// text to both parts.
inline std::pair<std::string_view, std::string_view> SplitSymbol(std::string_view symbol) {
  const size_t dot = symbol.find('.');
  if (dot == std::string_view::npos) return {symbol, symbol};
  return {symbol.substr(0, dot), symbol.substr(dot + 1)};
}

inline std::string MakeSymbol(std::string_view exchange_id, std::string_view instrument_id) {
  std::string symbol;
  symbol.reserve(exchange_id.size() + 1 + instrument_id.size());
  symbol.append(exchange_id).push_back('.');
  symbol.append(instrument_id);
  return symbol;
}

}  // namespace vexa
