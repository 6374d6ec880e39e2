// The margin-rate query of a counter account: asks the counter for the long
// and short margin rates of one instrument; the answer is the rate record
// "<account key>|<instrument id>" in the store.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "vexa/commands/command_t.h"

namespace vexa::future {

inline constexpr int32_t kQueryMarginRateId = 10007;

struct QueryMarginRate : CommandT<QueryMarginRate, kQueryMarginRateId> {
  explicit QueryMarginRate(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;
  std::string exchange_id;
  std::string instrument_id;
};

}  // namespace vexa::future

namespace tolvo {

inline void DefineStruct(vexa::CommandSerializer& s, vexa::future::QueryMarginRate& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.exchange_id, "exchange_id");
  s.AddItem(c.instrument_id, "instrument_id");
}

}  // namespace tolvo
