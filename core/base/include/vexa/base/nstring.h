// The short text type of record fields (ids, exchange and instrument codes).
// It holds a C string: a text given to it ends at its first NUL character.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace vexa {

class NString {
 public:
  NString() = default;
  NString(const char* text) : text_(text != nullptr ? text : "") {}  // NOLINT: implicit by design
  NString(std::string_view text) : text_(UpToNul(text)) {}           // NOLINT
  NString(const std::string& text) : NString(std::string_view(text)) {}  // NOLINT

  // Assignment reuses the text's storage: record fields are refilled at
  // every revaluation.
  NString& operator=(const char* text) {
    return *this = std::string_view(text != nullptr ? text : "");
  }
  NString& operator=(std::string_view text) {
    text_.assign(UpToNul(text));
    return *this;
  }
  NString& operator=(const std::string& text) { return *this = std::string_view(text); }

  operator std::string() const { return text_; }  // NOLINT
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  const char* data() const { return text_.data(); }
  size_t size() const { return text_.size(); }
  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void clear() { text_.clear(); }

  // The characters followed by those of `suffix`.
  std::string operator+(const char* suffix) const { return text_ + suffix; }
  std::string operator+(std::string_view suffix) const {
    std::string out = text_;
    out.append(suffix);
    return out;
  }
  std::string operator+(const std::string& suffix) const { return text_ + suffix; }
  std::string operator+(const NString& suffix) const { return text_ + suffix.text_; }

  friend bool operator==(const NString& a, const NString& b) { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const NString& a, const NString& b) {
    return a.view() <=> b.view();
  }
  friend bool operator==(const NString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const NString& a, const char* b) { return a.view() == b; }
  friend bool operator==(const NString& a, const std::string& b) { return a.text_ == b; }

  friend std::ostream& operator<<(std::ostream& os, const NString& s) { return os << s.text_; }

 private:
  static std::string_view UpToNul(std::string_view text) {
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
  }

  std::string text_;
};

inline std::string operator+(const std::string& prefix, const NString& s) {
  return prefix + s.str();
}
inline std::string operator+(const char* prefix, const NString& s) {
  return prefix + s.str();
}

}  // namespace vexa

template <>
struct std::hash<vexa::NString> {
  size_t operator()(const vexa::NString& s) const noexcept {
    return std::hash<std::string_view>()(s.view());
  }
};
