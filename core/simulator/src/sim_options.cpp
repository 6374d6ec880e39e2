#include "vexa/simulator/sim_options.h"

#include <algorithm>
#include <cmath>

#include "vexa/market/option_margin.h"

namespace vexa::simulator {
namespace {

// Prices carry far fewer decimals than this: the difference of two of them
// is rounded to it, so an exercise in cash books 95.26 rather than the
// binary remainder 95.26000000000022 of 3,995.26 - 3,900.
constexpr double kPriceSteps = 1e8;

}  // namespace

double IntrinsicValue(const OptionTerms& terms, double underlying_price) {
  if (!IsSet(underlying_price) || !IsSet(terms.strike)) return 0.0;
  double gap = terms.option_class == OptionClass::kCall ? underlying_price - terms.strike
                                                        : terms.strike - underlying_price;
  return std::max(std::round(gap * kPriceSteps) / kPriceSteps, 0.0);
}

double ShortOptionUnderlyingMargin(const SimInstrument& ins, double underlying_price) {
  return market::WrittenOptionUnderlyingMargin(ins.option.option_class == OptionClass::kCall,
                                               ins.option.strike, ins.volume_multiple,
                                               ins.margin_ratio, underlying_price);
}

}  // namespace vexa::simulator
