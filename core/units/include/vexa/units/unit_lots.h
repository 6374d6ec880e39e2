// The lots a unit holds in one instrument, aged by trading day as the
// counter ages an account's: first in, first out; a lot opened on an earlier
// trading day is a history lot held at the settlement price of the day
// before the one it is counted on; today's lots are held at their open
// price. A close takes the lots of the age it names (SHFE and INE keep
// today's and history lots apart) and books its profit against the price
// the lots are held at, as the counter does (an option's close books none).
// Profit is the trading day's: it starts again at 0 when the lots roll to a
// new day.
#pragma once

#include <cstdint>
#include <deque>

#include "vexa/units/unit_database.h"

namespace vexa::units {

struct UnitLot {
  int32_t volume = 0;
  double open_price = 0;
  double position_price = 0;  // the price its profit is counted from
  int32_t trading_day = 0;    // the day it was opened
};

struct UnitSide {
  std::deque<UnitLot> lots;
  int32_t yesterday = 0;    // history lots when the day began
  double close_profit = 0;  // of the day
};

// Lots counted on a trading day: today's are those opened on it.
struct LotCount {
  int32_t today = 0;
  int32_t history = 0;
  int32_t Total() const { return today + history; }
};

// How a close of `volume` lots of one side is split into history and
// today's lots on an exchange that does (`splits`) or does not keep them
// apart, given `free` lots of each age.
LotCount CloseTakes(bool splits, bool close_today, int32_t volume, const LotCount& free);

class UnitLots {
 public:
  // The trading day the lots were last rolled to (0: never).
  int32_t Day() const { return day_; }

  // Makes `day` the trading day the lots are counted on, when it is later
  // than Day(): lots of earlier days become history lots held at
  // `settlement` (unset, NaN or not above 0: at the price they were held
  // at), and the day's profit starts at 0.
  void RollTo(int32_t day, double settlement);

  // What a trade's instrument makes of it: whether its exchange keeps
  // today's and history lots apart, its volume multiple, and whether it is
  // an option (whose close books no close profit: its value shows in the
  // premium, as in the account).
  struct Terms {
    bool splits = false;
    double volume_multiple = 1.0;
    bool option = false;
  };
  // Books a trade of Day() (the caller rolls to its day first).
  void Apply(const UnitTradeRow& trade, const Terms& terms);

  const UnitSide& Long() const { return long_; }
  const UnitSide& Short() const { return short_; }

  // The lots of the long or short side counted on `day`.
  LotCount Count(bool long_side, int32_t day) const;
  // Average open and held price of a side; 0 without lots.
  static double OpenPrice(const UnitSide& side);
  static double PositionPrice(const UnitSide& side);

 private:
  // Takes `volume` lots of the age asked for (today's: opened on Day()),
  // oldest first, and returns their close profit at `price`.
  double Close(UnitSide& side, bool today, int32_t volume, double price, double sign,
               double volume_multiple);

  int32_t day_ = 0;
  UnitSide long_;
  UnitSide short_;
};

}  // namespace vexa::units
