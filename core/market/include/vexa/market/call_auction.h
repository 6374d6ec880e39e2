// The call auction before the first session of a trading day: orders are
// entered from kAuctionEntryBefore seconds before the session opens until
// kAuctionMatchBefore seconds before it, when the auction matches.
#pragma once

namespace vexa::market {

inline constexpr int kAuctionEntryBefore = 5 * 60;
inline constexpr int kAuctionMatchBefore = 60;

}  // namespace vexa::market
