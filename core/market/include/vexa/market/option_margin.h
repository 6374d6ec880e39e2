// The margin a written (short) option lot posts, the rule the simulator
// charges and the instrument records quote.
#pragma once

namespace vexa::market {

// The margin of one written lot apart from its option price x volume
// multiple: the larger of (underlying margin - half the out-of-the-money
// amount) and half the underlying margin, where the underlying margin is
// underlying price x volume multiple x the product's margin ratio. A written
// lot thus posts the larger of
//   option price x multiple + underlying margin - half the out-of-the-money amount
//   option price x multiple + half the underlying margin.
double WrittenOptionUnderlyingMargin(bool call, double strike, double volume_multiple,
                                     double margin_ratio, double underlying_price);

// What one written lot posts at `option_price` with its underlying at
// `underlying_price`.
double WrittenOptionMargin(bool call, double strike, double volume_multiple, double margin_ratio,
                           double option_price, double underlying_price);

}  // namespace vexa::market
