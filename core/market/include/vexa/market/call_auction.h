// The call auctions of a trading day. Before the first session of a trading
// day orders are entered from `entry_before` seconds before the session
// opens until `match_before` seconds before it, when the auction matches;
// an exchange with a closing call takes orders for it during the last
// `closing_before` seconds of the day session.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace vexa::market {

inline constexpr int kAuctionEntryBefore = 5 * 60;
inline constexpr int kAuctionMatchBefore = 60;

struct CallAuction {
  int entry_before = kAuctionEntryBefore;
  int match_before = kAuctionMatchBefore;
  int closing_before = 0;  // 0: no closing call
};

// The call auctions of the exchange `exchange_id` ("SSE"): the futures
// exchanges' above; the stock exchanges' opening call runs 09:15-09:25 and
// their closing call 14:57-15:00.
inline constexpr CallAuction kStockExchangeAuction{15 * 60, 5 * 60, 3 * 60};
inline constexpr std::array<std::pair<std::string_view, CallAuction>, 2> kExchangeAuctions = {{
    {"SSE", kStockExchangeAuction},
    {"SZSE", kStockExchangeAuction},
}};

constexpr CallAuction CallAuctionOf(std::string_view exchange_id) {
  for (const auto& [exchange, auction] : kExchangeAuctions) {
    if (exchange == exchange_id) return auction;
  }
  return {};
}

}  // namespace vexa::market
