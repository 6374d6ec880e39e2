/*
 * Option values the simulator needs: an option's intrinsic value against the underlying price, and
 * the underlying margin of a written option, which the market library computes.
 */
#include "vexa/simulator/sim_options.h"

#include <algorithm>

#include "vexa/market/option_margin.h"

namespace vexa::simulator {

double IntrinsicValue(const OptionTerms& terms, double underlying_price) {
  if (!IsSet(underlying_price) || !IsSet(terms.strike)) return 0.0;
  // Example: a put struck at 3000 with the underlying at 2950 gives 50, while a call at the same
  // prices gives 0.
  double gap = terms.option_class == OptionClass::kCall ? underlying_price - terms.strike
                                                        : terms.strike - underlying_price;
  return std::max(gap, 0.0);
}

double ShortOptionUnderlyingMargin(const SimInstrument& ins, double underlying_price) {
  return market::WrittenOptionUnderlyingMargin(ins.option.option_class == OptionClass::kCall,
                                               ins.option.strike, ins.volume_multiple,
                                               ins.margin_ratio, underlying_price);
}

}  // namespace vexa::simulator
