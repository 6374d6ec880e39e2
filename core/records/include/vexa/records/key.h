// Record keys join their parts with "|".
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "vexa/base/nstring.h"

namespace vexa {

// Each overload appends its part's text exactly as given, with no separator and no escaping, so a
// part that itself holds "|" lands in the key unchanged.
inline void AppendKeyPart(std::string& key, std::string_view part) {
  key.append(part);
}
inline void AppendKeyPart(std::string& key, const std::string& part) {
  key.append(part);
}
inline void AppendKeyPart(std::string& key, const char* part) {
  key.append(part);
}
// An NString part is appended through its view(), the same way as a string_view part.
inline void AppendKeyPart(std::string& key, const NString& part) {
  key.append(part.view());
}
// An int part is written as decimal text by std::to_string, e.g. -5 becomes "-5".
inline void AppendKeyPart(std::string& key, int part) {
  key.append(std::to_string(part));
}

// The first part is appended alone, then the fold puts '|' before each further part, left to
// right: JoinKey("u1", 7, "x") gives "u1|7|x", and a single argument gives just that part.
template <typename First, typename... Rest>
std::string JoinKey(const First& first, const Rest&... rest) {
  std::string key;
  AppendKeyPart(key, first);
  ((key.push_back('|'), AppendKeyPart(key, rest)), ...);
  return key;
}

// "SHFE.cu2601" -> {"SHFE", "cu2601"}; a symbol without "." gives the whole
// text to both parts.
inline std::pair<std::string_view, std::string_view> SplitSymbol(std::string_view symbol) {
  // Only the first dot splits: "A.b.c" gives {"A", "b.c"}.
  const size_t dot = symbol.find('.');
  if (dot == std::string_view::npos) return {symbol, symbol};
  return {symbol.substr(0, dot), symbol.substr(dot + 1)};
}

// The reserve is the exact length of the result. MakeSymbol("SHFE", "cu2601") gives "SHFE.cu2601",
// which SplitSymbol takes back apart as long as the exchange id holds no dot.
inline std::string MakeSymbol(std::string_view exchange_id, std::string_view instrument_id) {
  std::string symbol;
  symbol.reserve(exchange_id.size() + 1 + instrument_id.size());
  symbol.append(exchange_id).push_back('.');
  symbol.append(instrument_id);
  return symbol;
}

}  // namespace vexa
