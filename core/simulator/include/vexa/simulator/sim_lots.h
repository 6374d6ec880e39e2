// The lots of one position side, first in first out. A close takes the
// oldest lots of the kind it closes (history or today's), so its profit is
// counted lot by lot: today's lots against their own open price, history lots
// against the settlement price they were last marked at.
#pragma once

#include "vexa/simulator/sim_types.h"

namespace vexa::simulator {

// What the closed lots were worth: money at their open prices and at the
// prices they were held at (today's lots: the open price; history lots: the
// last settlement price).
struct ClosedLots {
  double open_cost = 0.0;
  double position_cost = 0.0;
};

// Adds a lot opened today at `price`.
void OpenLot(PositionSide& side, int volume, double price, double volume_multiple);

// Takes `volume` lots of today's (`today` true) or history lots, oldest
// first. The side must hold that many lots of the kind.
ClosedLots CloseLots(PositionSide& side, bool today, int volume, double volume_multiple);

// End of the day: every lot becomes a history lot held at `settlement` (or,
// without one, at the price it was held at).
void SettleLots(PositionSide& side, double settlement, double volume_multiple);

}  // namespace vexa::simulator
