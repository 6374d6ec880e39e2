// The main-contract rule, the one home of it for generated and recorded
// prices alike: the main contract of a trading day is decided at the
// settlement of the trading day before. Of the months trading on the day
// whose delivery is not earlier than the main contract's of the day before,
// it is the one with the largest open interest at that settlement (a tie
// keeps the earlier month). It thus moves to a later month once that
// month's open interest passes the main contract's, and never back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexa::market {

// Of the futures 0..count-1 of a product (in delivery order) from `floor`
// on, the one trading on the day with the largest open interest at the
// previous settlement; `interest(k)` gives that open interest, nullopt when
// future k does not trade on the day. `count` when none trades.
template <typename Interest>
size_t LargestOpenInterestFrom(size_t count, size_t floor, Interest&& interest) {
  size_t best = count;
  int64_t best_oi = -1;
  for (size_t k = floor; k < count; ++k) {
    const std::optional<int64_t> oi = interest(k);
    if (oi && *oi > best_oi) best = k, best_oi = *oi;
  }
  return best;
}

// The main contract of the next trading day, given in `*floor` the position
// of the main contract of the day before (0 before the first day), which
// it moves forward to the new one; `count` when none trades (the floor
// stays).
template <typename Interest>
size_t NextMainContract(size_t count, size_t* floor, Interest&& interest) {
  const size_t best = LargestOpenInterestFrom(count, *floor, interest);
  if (best < count) *floor = best;
  return best;
}

}  // namespace vexa::market
