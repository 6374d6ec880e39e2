/*
 * Keeps the open lots of one position side, both today's and older ones, together with the running
 * counts and cost sums that mirror them. OpenLot adds today's volume, and CloseLots takes volume
 * back out of the matching lots, front first. SettleLots turns every lot into an older one at the
 * end of the day.
 */
#include "vexa/simulator/sim_lots.h"

#include <algorithm>

namespace vexa::simulator {

void OpenLot(PositionSide& side, int volume, double price, double volume_multiple) {
  side.lots.push_back({volume, price, price, true});
  side.today += volume;
  side.open_cost_today += price * volume * volume_multiple;
}

ClosedLots CloseLots(PositionSide& side, bool today, int volume, double volume_multiple) {
  ClosedLots closed;
  int left = volume;
  for (auto it = side.lots.begin(); left > 0 && it != side.lots.end();) {
    if (it->today != today) {
      ++it;
      continue;
    }
    // Lots are used front to back. Example: today lots 3@100 and 2@105, closing 4 with multiple
    // 10, give open_cost 3000 and then 1050, and the second lot keeps 1.
    const int m = std::min(left, it->volume);
    closed.open_cost += it->open_price * m * volume_multiple;
    closed.position_cost += it->position_price * m * volume_multiple;
    left -= m;
    it->volume -= m;
    it = it->volume == 0 ? side.lots.erase(it) : it + 1;
  }
  int& count = today ? side.today : side.his;
  double& open_cost = today ? side.open_cost_today : side.open_cost_his;
  // Only the volume actually found is taken off, in case the lots hold less than was asked.
  count -= volume - left;
  if (count == 0) {
    // No lot of the kind left: drop the rounding of the running sums.
    open_cost = 0.0;
    if (!today) side.position_cost_his = 0.0;
  } else {
    open_cost -= closed.open_cost;
    if (!today) side.position_cost_his -= closed.position_cost;
  }
  return closed;
}

void SettleLots(PositionSide& side, double settlement, double volume_multiple) {
  double position_cost = 0.0;
  for (Lot& lot : side.lots) {
    lot.today = false;
    if (IsSet(settlement)) lot.position_price = settlement;
    position_cost += lot.position_price * lot.volume * volume_multiple;
  }
  side.his += side.today;
  side.open_cost_his += side.open_cost_today;
  side.position_cost_his = position_cost;
  side.today = 0;
  side.open_cost_today = 0.0;
  side.frozen_his = side.frozen_today = 0;
}

}  // namespace vexa::simulator
