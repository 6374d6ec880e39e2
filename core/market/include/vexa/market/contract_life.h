// The bounds of a contract's trading life shared by the catalogue, the
// simulator and the status feed.
#pragma once

#include <cstdint>

namespace vexa::market {

// Whether a contract whose trading life ends at `expire_datetime` (epoch
// nanoseconds; 0: none known) has stopped trading at `now`.
inline constexpr bool ExpiryReached(int64_t expire_datetime, int64_t now) {
  return expire_datetime > 0 && now >= expire_datetime;
}

}  // namespace vexa::market
