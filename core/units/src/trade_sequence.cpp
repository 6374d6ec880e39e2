#include "vexa/units/trade_sequence.h"

#include <cctype>
#include <cstddef>

namespace vexa::units {
namespace {

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The run of digits that starts at `at`, without its leading zeros.
std::string_view DigitRun(std::string_view text, size_t& at) {
  while (at < text.size() && text[at] == '0' && at + 1 < text.size() && IsDigit(text[at + 1])) {
    ++at;
  }
  const size_t start = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return text.substr(start, at - start);
}

}  // namespace

int CompareIds(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::string_view x = DigitRun(a, i);
      const std::string_view y = DigitRun(b, j);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int c = x.compare(y); c != 0) return c;
      continue;
    }
    if (a[i] != b[j])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool BookedBefore(const UnitTradeRow& a, const UnitTradeRow& b) {
  if (a.trade_time != b.trade_time) return a.trade_time < b.trade_time;
  if (const int c = CompareIds(a.trade_id, b.trade_id); c != 0) return c < 0;
  return CompareIds(a.order_id, b.order_id) < 0;
}

}  // namespace vexa::units
