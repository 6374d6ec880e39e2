#include "vexa/units/unit_lots.h"

#include <algorithm>
#include <cmath>

#include "vexa/records/enums.h"

namespace vexa::units {
namespace {

using future::Direction;
using future::Offset;

bool IsPrice(double price) {
  return std::isfinite(price) && price > 0;
}

int32_t Sum(const UnitSide& side, int32_t day, bool today) {
  int32_t volume = 0;
  for (const UnitLot& lot : side.lots) {
    if ((lot.trading_day >= day) == today) volume += lot.volume;
  }
  return volume;
}

}  // namespace

LotCount CloseTakes(bool splits, bool close_today, int32_t volume, const LotCount& free) {
  if (splits) return close_today ? LotCount{volume, 0} : LotCount{0, volume};
  const int32_t history = std::min(volume, std::max(free.history, 0));
  return {volume - history, history};
}

void UnitLots::RollTo(int32_t day, double settlement) {
  if (day <= day_) return;
  for (UnitSide* side : {&long_, &short_}) {
    for (UnitLot& lot : side->lots) {
      if (IsPrice(settlement)) lot.position_price = settlement;
    }
    side->yesterday = Sum(*side, day, false);
    side->close_profit = 0;
  }
  day_ = day;
}

double UnitLots::Close(UnitSide& side, bool today, int32_t volume, double price, double sign,
                       double volume_multiple) {
  double profit = 0;
  for (auto it = side.lots.begin(); volume > 0 && it != side.lots.end();) {
    if ((it->trading_day >= day_) != today) {
      ++it;
      continue;
    }
    const int32_t taken = std::min(volume, it->volume);
    // Today's lots from their open price, history lots from the settlement
    // they are held at; as the account reckons it (the money of the sale
    // less the lots' cost), so that a price of tenths gives the same profit
    // to the last bit.
    const double from = today ? it->open_price : it->position_price;
    profit += sign * (price * taken * volume_multiple - from * taken * volume_multiple);
    volume -= taken;
    it->volume -= taken;
    it = it->volume == 0 ? side.lots.erase(it) : it + 1;
  }
  return profit;
}

void UnitLots::Apply(const UnitTradeRow& trade, const Terms& terms) {
  const bool splits = terms.splits;
  const double volume_multiple = terms.volume_multiple;
  const bool buy = static_cast<Direction>(trade.direction) == Direction::kBuy;
  const auto offset = static_cast<Offset>(trade.offset);
  if (offset == Offset::kOpen) {
    (buy ? long_ : short_).lots.push_back({trade.volume, trade.price, trade.price, day_});
    return;
  }
  // A buy closes the short side, a sell the long side.
  UnitSide& side = buy ? short_ : long_;
  const bool long_side = !buy;
  const double sign = long_side ? 1.0 : -1.0;
  const LotCount held = Count(long_side, day_);
  const LotCount takes =
      CloseTakes(splits, offset == Offset::kCloseToday, std::min(trade.volume, held.Total()), held);
  // Lots the counter closed that the book holds of the other age only (a
  // book of a file that did not keep the trades' days) are taken all the same.
  const int32_t today = std::min(takes.today, held.today);
  const int32_t history = std::min(takes.history, held.history);
  const int32_t rest = takes.Total() - today - history;
  double profit = Close(side, false, history, trade.price, sign, volume_multiple);
  profit += Close(side, true, today, trade.price, sign, volume_multiple);
  profit += Close(side, held.history - history <= 0, rest, trade.price, sign, volume_multiple);
  if (!terms.option) side.close_profit += profit;
}

LotCount UnitLots::Count(bool long_side, int32_t day) const {
  const UnitSide& side = long_side ? long_ : short_;
  return {Sum(side, day, true), Sum(side, day, false)};
}

namespace {

// The volume-weighted average of one price of a side's lots; 0 without lots.
double AveragePrice(const UnitSide& side, double UnitLot::*price) {
  double value = 0;
  int32_t volume = 0;
  for (const UnitLot& lot : side.lots) {
    value += lot.*price * lot.volume;
    volume += lot.volume;
  }
  return volume > 0 ? value / volume : 0;
}

}  // namespace

double UnitLots::OpenPrice(const UnitSide& side) {
  return AveragePrice(side, &UnitLot::open_price);
}

double UnitLots::PositionPrice(const UnitSide& side) {
  return AveragePrice(side, &UnitLot::position_price);
}

}  // namespace vexa::units
