// The exchanges' option rules the simulator follows: the margin of a short
// option and the value of an option at exercise.
#pragma once

#include "vexa/simulator/sim_types.h"

namespace vexa::simulator {

// How far the option is in the money at `underlying_price`, per unit of the
// underlying (0 when at or out of the money).
double IntrinsicValue(const OptionTerms& terms, double underlying_price);

// The margin of one short lot apart from its option price x volume multiple:
// the larger of (underlying margin - half the out-of-the-money amount) and
// half the underlying margin, where the underlying margin is underlying price
// x volume multiple x the product's margin ratio. A short lot thus posts the
// larger of
//   option price x multiple + underlying margin - half the out-of-the-money amount
//   option price x multiple + half the underlying margin.
double ShortOptionUnderlyingMargin(const SimInstrument& ins, double underlying_price);

}  // namespace vexa::simulator
