// The exchanges' option rules the simulator follows: the margin of a short
// option and the value of an option at exercise.
#pragma once

#include "vexa/simulator/sim_types.h"

namespace vexa::simulator {

// How far the option is in the money at `underlying_price`, per unit of the
// underlying (0 when at or out of the money).
double IntrinsicValue(const OptionTerms& terms, double underlying_price);

// The margin of one short lot apart from its option price x volume multiple
// (market::WrittenOptionUnderlyingMargin).
double ShortOptionUnderlyingMargin(const SimInstrument& ins, double underlying_price);

}  // namespace vexa::simulator
