/*
 * Decides whether one order trades against the best levels, at what price and for how many lots;
 * an empty fill means no trade.
 */
#include "vexa/simulator/matcher.h"

#include <cmath>

namespace vexa::simulator {

MatchFill Match(const MatchOrder& order, const BestLevels& quote, const MatchRules& rules) {
  const double opposite = order.buy ? quote.ask_price : quote.bid_price;
  if (!std::isfinite(opposite)) return {};
  const bool marketable =
      order.market || (order.buy ? order.limit_price >= opposite - rules.price_epsilon
                                 : order.limit_price <= opposite + rules.price_epsilon);
  if (!marketable) return {};
  const int64_t shown = order.buy ? quote.ask_volume : quote.bid_volume;
  int volume = order.volume_left;
  // Capped at the shown volume: 5 lots left against 3 shown fills 3, unless all-or-none, which
  // then gets nothing.
  if (rules.respect_quote_volume && shown < volume) {
    volume = shown > 0 ? static_cast<int>(shown) : 0;
  }
  if (volume <= 0) return {};
  if (order.all_or_none && volume < order.volume_left) return {};
  // With resting_at_limit, a resting limit order trades at its own limit, not the opposite price.
  const bool at_limit = rules.resting_at_limit && order.resting && !order.market;
  return {at_limit ? order.limit_price : opposite, volume};
}

}  // namespace vexa::simulator
