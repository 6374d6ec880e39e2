#include "vexa/market/option_margin.h"

#include <algorithm>

namespace vexa::market {
namespace {

// The share of the out-of-the-money amount a written lot's margin gives
// back, and the share of the underlying margin it posts at the least.
constexpr double kOutOfMoneyShare = 0.5;
constexpr double kLeastUnderlyingShare = 0.5;

}  // namespace

double WrittenOptionUnderlyingMargin(bool call, double strike, double volume_multiple,
                                     double margin_ratio, double underlying_price) {
  const double underlying_margin = underlying_price * volume_multiple * margin_ratio;
  const double gap = call ? strike - underlying_price : underlying_price - strike;
  const double out_of_money = std::max(gap, 0.0) * volume_multiple;
  return std::max(underlying_margin - kOutOfMoneyShare * out_of_money,
                  kLeastUnderlyingShare * underlying_margin);
}

double WrittenOptionMargin(bool call, double strike, double volume_multiple, double margin_ratio,
                           double option_price, double underlying_price) {
  return option_price * volume_multiple +
         WrittenOptionUnderlyingMargin(call, strike, volume_multiple, margin_ratio,
                                       underlying_price);
}

}  // namespace vexa::market
