// The call auctions of a trading day. Before the first session of a trading
// day orders are entered from `entry_before` seconds before the session
// opens until `match_before` seconds before it, when the auction matches;
// an exchange with a closing call takes orders for it during the last
// `closing_before` seconds of the day session. Orders do not trade in a
// call: they rest until it matches. The closing call matches once, at its
// end, at one price, the last price the market shows then (the day's
// close): every order of the contract still working meets it, a buy whose
// limit is at or above it and a sell whose limit is at or below it trade
// there; the others stay working until the trading day ends.
#pragma once

#include <array>
#include <optional>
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

// The closing call of a day session whose last period ends at `close`
// (seconds from local midnight): its first second and its end, the close;
// none for an exchange without one.
constexpr std::optional<std::pair<int, int>> ClosingCallSeconds(const CallAuction& auction,
                                                                int close) {
  if (auction.closing_before == 0) return std::nullopt;
  return std::make_pair(close - auction.closing_before, close);
}

}  // namespace vexa::market
