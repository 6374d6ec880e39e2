// The trading rules that differ by exchange, in one table: the simulator's
// book, the accounts and the API ask it.
#pragma once

#include <string_view>

namespace vexa::market {

struct ExchangeRules {
  std::string_view exchange_id;
  // Today's and history lots are kept apart: CLOSETODAY closes only today's
  // lots and CLOSE only history lots. Elsewhere a close takes history lots
  // first, then today's.
  bool splits_close_today = false;
  // A close-today commission of its own may be set.
  bool has_close_today_commission = false;
  // Orders without a limit price are refused.
  bool refuses_market_orders = false;
};

inline constexpr ExchangeRules kExchangeRules[] = {
    {"SHFE", true, true, true},  {"INE", true, false, true},   {"CFFEX", false, false, true},
    {"SSE", false, false, true}, {"SZSE", false, false, true},
};

// The rules of `exchange_id`; an exchange not in the table has none of them.
constexpr ExchangeRules RulesOf(std::string_view exchange_id) {
  for (const ExchangeRules& rules : kExchangeRules) {
    if (rules.exchange_id == exchange_id) return rules;
  }
  return ExchangeRules{exchange_id};
}

}  // namespace vexa::market
