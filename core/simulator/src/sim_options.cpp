#include "vexa/simulator/sim_options.h"

#include <algorithm>

namespace vexa::simulator {
namespace {

// The share of the out-of-the-money amount a short lot's margin gives back,
// and the share of the underlying margin it posts at the least.
constexpr double kOutOfMoneyShare = 0.5;
constexpr double kLeastUnderlyingShare = 0.5;

double OutOfMoney(const OptionTerms& terms, double underlying_price) {
  double gap = terms.option_class == OptionClass::kCall ? terms.strike - underlying_price
                                                        : underlying_price - terms.strike;
  return std::max(gap, 0.0);
}

}  // namespace

double IntrinsicValue(const OptionTerms& terms, double underlying_price) {
  if (!IsSet(underlying_price) || !IsSet(terms.strike)) return 0.0;
  double gap = terms.option_class == OptionClass::kCall ? underlying_price - terms.strike
                                                        : terms.strike - underlying_price;
  return std::max(gap, 0.0);
}

double ShortOptionUnderlyingMargin(const SimInstrument& ins, double underlying_price) {
  const double vm = ins.volume_multiple;
  const double underlying_margin = underlying_price * vm * ins.margin_ratio;
  const double out_of_money = OutOfMoney(ins.option, underlying_price) * vm;
  return std::max(underlying_margin - kOutOfMoneyShare * out_of_money,
                  kLeastUnderlyingShare * underlying_margin);
}

}  // namespace vexa::simulator
