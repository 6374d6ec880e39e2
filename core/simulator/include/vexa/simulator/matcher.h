// The crossing of one order with the best quote: whether it trades, at what
// price and how many lots. Pure price and volume rules; what a fill does to
// money and positions is the book's.
#pragma once

#include <cstdint>

#include "vexa/base/nan.h"

namespace vexa::simulator {

// The best level of each side. A price that is not finite: no such side.
struct BestLevels {
  double bid_price = kNaN;
  double ask_price = kNaN;
  int64_t bid_volume = 0;
  int64_t ask_volume = 0;
};

struct MatchOrder {
  bool buy = true;
  bool market = false;  // trades at any price
  double limit_price = kNaN;
  int volume_left = 0;
  bool all_or_none = false;  // the whole remaining volume or nothing
  bool resting = false;      // matched after its insertion
};

struct MatchRules {
  // A limit this close to the opposite price crosses it.
  double price_epsilon = 0.0;
  // A fill takes at most the volume shown at the opposite price; otherwise
  // the whole remaining volume trades there.
  bool respect_quote_volume = false;
  // A resting limit order trades at its own limit price; otherwise (and
  // always at insertion) at the opposite price.
  bool resting_at_limit = false;
};

// Volume 0: no trade.
struct MatchFill {
  double price = kNaN;
  int volume = 0;
};

// A buy meets the ask, a sell the bid.
MatchFill Match(const MatchOrder& order, const BestLevels& quote, const MatchRules& rules);

}  // namespace vexa::simulator
