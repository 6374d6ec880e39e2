// Plain data of the local trade simulator: instrument parameters, the quote
// it matches against, order requests, orders, trades, positions and the
// account. The engine adapter converts these to and from store records; the
// model itself knows nothing of the store.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "vexa/base/nan.h"
#include "vexa/market/contract_life.h"
#include "vexa/records/enums.h"

namespace vexa::simulator {

using vexa::kNaN;

// The simulator speaks the codes of the futures records. It handles a part of
// them: an order with any other direction, offset, price type or condition is
// refused.
using future::Direction;
using future::Offset;
using future::OrderStatus;
using future::OrderTimeCondition;
using future::OrderVolumeCondition;
using future::PriceType;
using md::OptionClass;

// What an option is written on and how it ends. A long option is exercised
// at its last exercise date when in the money: into a position of its
// underlying futures contract at the strike, or, for an underlying that is
// no futures contract (an index, a fund), in cash at its intrinsic value.
struct OptionTerms {
  OptionClass option_class = OptionClass::kInvalid;
  double strike = kNaN;
  std::string underlying;  // symbol, "SHFE.cu2601"
  bool into_future = false;
  int64_t last_exercise_datetime = 0;  // epoch nanoseconds; 0 when unknown
};

// Fixed parameters of an instrument.
struct SimInstrument {
  std::string exchange_id;
  std::string instrument_id;
  double price_tick = 1.0;
  double volume_multiple = 1.0;
  double margin_ratio = 0.0;  // of price x volume multiple
  // Per contract, open, close and close-today alike: a fixed amount plus a
  // share of the turnover (`commission_ratio`, of price x volume multiple)
  // at the trade's price.
  double commission = 0.0;
  OptionTerms option;  // option_class kInvalid for anything but an option
  // The end of its trading life (epoch nanoseconds; 0: none known), and the
  // catalogue's mark of an instrument already past it.
  int64_t expire_datetime = 0;
  bool expired = false;
  // The start of its first trading day (epoch nanoseconds; 0: none known).
  int64_t list_datetime = 0;
  // A futures or options contract, the only instruments the simulator
  // trades (a stock, fund or bond is refused).
  bool derivative = true;
  double commission_ratio = 0.0;

  bool IsOption() const { return option.option_class != OptionClass::kInvalid; }
  // Whether it has not begun trading at `now`.
  bool ListedAfter(int64_t now) const { return list_datetime > now; }
  // Whether it can no longer trade at `now`.
  bool ExpiredAt(int64_t now) const {
    return expired || market::ExpiryReached(expire_datetime, now);
  }
};

// The market state an order is matched against.
struct SimQuote {
  int64_t datetime = 0;
  double last_price = kNaN;
  double bid_price1 = kNaN;
  double ask_price1 = kNaN;
  int64_t bid_volume1 = 0;
  int64_t ask_volume1 = 0;
  double upper_limit = kNaN;
  double lower_limit = kNaN;
  double pre_settlement = kNaN;
  double settlement = kNaN;
  bool trading = true;  // inside a trading session
  // The start of the trading session the quote belongs to (epoch
  // nanoseconds; 0: not told). An order resting from before that start
  // meets the session's first quote as one placed then.
  int64_t session = 0;
};

// Per-account overrides set by the margin-rate and commission-rate commands;
// NaN means "use the instrument's default".
struct SimRate {
  double margin = kNaN;  // per contract
  double open_commission = kNaN;
  double close_commission = kNaN;
  double close_today_commission = kNaN;
};

struct OrderRequest {
  std::string order_id;  // assigned by the simulator when empty
  std::string exchange_id;
  std::string instrument_id;
  Direction direction = Direction::kInvalid;
  Offset offset = Offset::kInvalid;
  PriceType price_type = PriceType::kLimit;
  double limit_price = kNaN;
  int volume = 0;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::kAny;
  OrderTimeCondition time_condition = OrderTimeCondition::kGfd;
  int unit_id = 0;
};

struct SimOrder {
  std::string order_id;
  std::string exchange_order_id;
  std::string exchange_id;
  std::string instrument_id;
  Direction direction = Direction::kInvalid;
  Offset offset = Offset::kInvalid;
  PriceType price_type = PriceType::kLimit;
  double limit_price = kNaN;
  int volume_orign = 0;
  int volume_left = 0;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::kAny;
  OrderTimeCondition time_condition = OrderTimeCondition::kGfd;
  OrderStatus status = OrderStatus::kAlive;
  int64_t insert_date_time = 0;
  std::string last_msg;
  int unit_id = 0;
  double trade_price = kNaN;  // average price of the order's trades

  // Frozen amounts while alive, per remaining lot.
  double frozen_margin_per_lot = 0.0;
  double frozen_commission_per_lot = 0.0;
  double frozen_premium_per_lot = 0.0;  // an option buyer's premium
  // Position lots a closing order holds back, history first.
  int frozen_his = 0;
  int frozen_today = 0;

  std::string Symbol() const { return exchange_id + "." + instrument_id; }
  double FrozenMargin() const { return frozen_margin_per_lot * volume_left; }
  double FrozenCommission() const { return frozen_commission_per_lot * volume_left; }
  double FrozenPremium() const { return frozen_premium_per_lot * volume_left; }
};

struct SimTrade {
  std::string trade_id;  // also the exchange trade id
  std::string order_id;
  std::string exchange_id;
  std::string instrument_id;
  Direction direction = Direction::kInvalid;
  Offset offset = Offset::kInvalid;
  double price = kNaN;
  int volume = 0;
  int64_t trade_date_time = 0;
  double commission = 0.0;
  double close_profit = 0.0;
  int unit_id = 0;

  std::string Symbol() const { return exchange_id + "." + instrument_id; }
};

// Lots opened by one trade: the open price, and the price the lots are held
// at (the open price on their day, then the last settlement price).
struct Lot {
  int volume = 0;
  double open_price = kNaN;
  double position_price = kNaN;
  bool today = true;
};

// One side (long or short) of a position. Costs are money: price x lots x
// volume multiple. Today's lots are held at their open price, history lots at
// the last settlement price.
struct PositionSide {
  int today = 0;
  int his = 0;
  int frozen_today = 0;
  int frozen_his = 0;
  double open_cost_today = 0.0;
  double open_cost_his = 0.0;
  double position_cost_his = 0.0;
  std::deque<Lot> lots;  // oldest first; kept by the functions of sim_lots.h

  int Volume() const { return today + his; }
  double OpenCost() const { return open_cost_today + open_cost_his; }
  double PositionCost() const { return open_cost_today + position_cost_his; }
};

struct SimPosition {
  std::string exchange_id;
  std::string instrument_id;
  int unit_id = 0;
  PositionSide long_side;
  PositionSide short_side;
  double last_price = kNaN;

  // Derived from the sides, the last price and the margin rule; kept current
  // by the book after every change.
  double open_price_long = kNaN;
  double open_price_short = kNaN;
  double position_price_long = kNaN;
  double position_price_short = kNaN;
  double float_profit_long = 0.0;
  double float_profit_short = 0.0;
  double position_profit_long = 0.0;
  double position_profit_short = 0.0;
  double margin_long = 0.0;
  double margin_short = 0.0;
  double close_profit_long = 0.0;
  double close_profit_short = 0.0;
  // Options: the long and the short lots at the last price (both positive).
  double market_value_long = 0.0;
  double market_value_short = 0.0;

  std::string Symbol() const { return exchange_id + "." + instrument_id; }
  int VolumeLong() const { return long_side.Volume(); }
  int VolumeShort() const { return short_side.Volume(); }
};

struct SimAccountState {
  double pre_balance = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double close_profit = 0.0;
  double commission = 0.0;
  double premium = 0.0;
  double position_profit = 0.0;
  double float_profit = 0.0;
  double balance = 0.0;
  double margin = 0.0;
  double frozen_margin = 0.0;
  double frozen_commission = 0.0;
  double frozen_premium = 0.0;
  double available = 0.0;
  double risk_ratio = 0.0;
  double market_value = 0.0;
};

inline bool IsSet(double v) {
  return !std::isnan(v);
}

}  // namespace vexa::simulator
