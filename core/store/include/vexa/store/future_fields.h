// The field tables of the futures account, position, order and trade, and
// the key lists of their outputs.
//
// Each table lists the record's stored fields in member order, which is the
// order the trade wire carries them in (it carries every stored field and
// nothing else), followed by the values computed from them. The record text
// (FieldSerializer, what Python shows), the web state document and the web
// console's rows write their own orders and subsets, fixed by what readers
// of those texts expect; each has its key list below its record's table.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>

#include "vexa/records/future.h"
#include "vexa/store/content_node.h"
#include "vexa/store/record_fields.h"

namespace vexa::store::future_fields {

using fields::Computed;
using future::Account;
using future::Order;
using future::Position;
using future::Trade;

using fields::Key;

// ---- Account ----------------------------------------------------------------

inline constexpr std::tuple kAccountFields{
    VEXA_FIELD(Account, user_key),      VEXA_FIELD(Account, user_id),
    VEXA_FIELD(Account, currency),      VEXA_FIELD(Account, unit_id),
    VEXA_FIELD(Account, pre_balance),   VEXA_FIELD(Account, balance),
    VEXA_FIELD(Account, client_equity), VEXA_FIELD(Account, available),
    VEXA_FIELD(Account, float_profit),  VEXA_FIELD(Account, position_profit),
    VEXA_FIELD(Account, close_profit),  VEXA_FIELD(Account, frozen_margin),
    VEXA_FIELD(Account, margin),        VEXA_FIELD(Account, frozen_commission),
    VEXA_FIELD(Account, commission),    VEXA_FIELD(Account, frozen_premium),
    VEXA_FIELD(Account, premium),       VEXA_FIELD(Account, deposit),
    VEXA_FIELD(Account, withdraw),      VEXA_FIELD(Account, risk_ratio),
    VEXA_FIELD(Account, market_value),
};

// The record text: no identity and no client equity; the unit last.
inline constexpr Key kAccountText[] = {
    "currency",        "pre_balance",    "balance",       "available", "float_profit",
    "position_profit", "close_profit",   "frozen_margin", "margin",    "frozen_commission",
    "commission",      "frozen_premium", "premium",       "deposit",   "withdraw",
    "risk_ratio",      "market_value",   "unit_id",
};

// The web state document: the money up to the risk ratio.
inline constexpr Key kAccountWeb[] = {
    "currency",          "pre_balance",     "balance",        "client_equity", "available",
    "float_profit",      "position_profit", "close_profit",   "frozen_margin", "margin",
    "frozen_commission", "commission",      "frozen_premium", "premium",       "deposit",
    "withdraw",          "risk_ratio",
};

// ---- Position ---------------------------------------------------------------

// Volume times price times the multiplier of the instrument's `snap` record;
// NaN without an instrument link or instrument record.
inline double SideCost(const Position& r, int32_t volume, double price) {
  if (!r.instrument) return std::numeric_limits<double>::quiet_NaN();
  const std::shared_ptr<const md::Instrument> instrument = r.instrument->snap;
  if (!instrument) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(volume) * price * instrument->VolumeMultiple();
}

inline constexpr std::tuple kPositionFields{
    VEXA_FIELD(Position, user_key),
    VEXA_FIELD(Position, user_id),
    VEXA_FIELD(Position, exchange_id),
    VEXA_FIELD(Position, instrument_id),
    VEXA_FIELD(Position, unit_id),
    VEXA_FIELD(Position, volume_long_today),
    VEXA_FIELD(Position, volume_long_his),
    VEXA_FIELD(Position, volume_long_yd),
    VEXA_FIELD(Position, volume_long_frozen_today),
    VEXA_FIELD(Position, volume_long_frozen_his),
    VEXA_FIELD(Position, volume_short_today),
    VEXA_FIELD(Position, volume_short_his),
    VEXA_FIELD(Position, volume_short_yd),
    VEXA_FIELD(Position, volume_short_frozen_today),
    VEXA_FIELD(Position, volume_short_frozen_his),
    VEXA_FIELD(Position, float_profit_long),
    VEXA_FIELD(Position, float_profit_short),
    VEXA_FIELD(Position, position_profit_long),
    VEXA_FIELD(Position, position_profit_short),
    VEXA_FIELD(Position, margin_long),
    VEXA_FIELD(Position, margin_short),
    VEXA_FIELD(Position, close_profit_long),
    VEXA_FIELD(Position, close_profit_short),
    VEXA_FIELD(Position, open_price_long),
    VEXA_FIELD(Position, open_price_short),
    VEXA_FIELD(Position, position_price_long),
    VEXA_FIELD(Position, position_price_short),
    VEXA_FIELD(Position, market_value_long),
    VEXA_FIELD(Position, market_value_short),
    VEXA_FIELD(Position, last_price),
    // Computed.
    Computed<Position>("volume_long", [](const Position& r) { return r.VolumeLong(); }),
    Computed<Position>("volume_short", [](const Position& r) { return r.VolumeShort(); }),
    Computed<Position>(
        "volume_long_frozen",
        [](const Position& r) { return r.volume_long_frozen_his + r.volume_long_frozen_today; }),
    Computed<Position>(
        "volume_short_frozen",
        [](const Position& r) { return r.volume_short_frozen_today + r.volume_short_frozen_his; }),
    Computed<Position>("pos", [](const Position& r) { return r.VolumeNet(); }),
    Computed<Position>(
        "open_cost_long",
        [](const Position& r) { return SideCost(r, r.VolumeLong(), r.open_price_long); }),
    Computed<Position>(
        "open_cost_short",
        [](const Position& r) { return SideCost(r, r.VolumeShort(), r.open_price_short); }),
    Computed<Position>(
        "position_cost_long",
        [](const Position& r) { return SideCost(r, r.VolumeLong(), r.position_price_long); }),
    Computed<Position>(
        "position_cost_short",
        [](const Position& r) { return SideCost(r, r.VolumeShort(), r.position_price_short); }),
    Computed<Position>("float_profit", [](const Position& r) { return r.FloatProfit(); }),
    Computed<Position>("position_profit", [](const Position& r) { return r.PositionProfit(); }),
    Computed<Position>("margin", [](const Position& r) { return r.Margin(); }),
    Computed<Position>("close_profit", [](const Position& r) { return r.CloseProfit(); }),
};

// The record text: the volumes first under their short `pos_` keys, then
// under their own names, each side with its sum.
inline constexpr Key kPositionText[] = {
    "exchange_id",
    "instrument_id",
    {"pos_long_his", "volume_long_his"},
    {"pos_long_today", "volume_long_today"},
    {"pos_short_his", "volume_short_his"},
    {"pos_short_today", "volume_short_today"},
    "volume_long_today",
    "volume_long_his",
    "volume_long",
    "volume_long_frozen_today",
    "volume_long_frozen_his",
    "volume_long_frozen",
    "volume_short_today",
    "volume_short_his",
    "volume_short",
    "volume_short_frozen_today",
    "volume_short_frozen_his",
    "volume_short_frozen",
    "open_price_long",
    "open_price_short",
    "open_cost_long",
    "open_cost_short",
    "position_price_long",
    "position_price_short",
    "position_cost_long",
    "position_cost_short",
    "float_profit_long",
    "float_profit_short",
    "float_profit",
    "position_profit_long",
    "position_profit_short",
    "position_profit",
    "margin_long",
    "margin_short",
    "margin",
    "market_value_long",
    "market_value_short",
    "pos",
    {"pos_long", "volume_long"},
    {"pos_short", "volume_short"},
    "last_price",
    "unit_id",
};

// The web state document: volumes under their `pos_` keys, prices, costs
// and profits.
inline constexpr Key kPositionWeb[] = {
    "exchange_id",
    "instrument_id",
    {"pos_long_his", "volume_long_his"},
    {"pos_long_today", "volume_long_today"},
    {"pos_short_his", "volume_short_his"},
    {"pos_short_today", "volume_short_today"},
    "open_price_long",
    "open_price_short",
    "open_cost_long",
    "open_cost_short",
    "position_price_long",
    "position_price_short",
    "position_cost_long",
    "position_cost_short",
    "float_profit_long",
    "float_profit_short",
    "float_profit",
    "position_profit_long",
    "position_profit_short",
    "position_profit",
    {"pos_long", "volume_long"},
    {"pos_short", "volume_short"},
    "close_profit",
};

// ---- Order ------------------------------------------------------------------

inline constexpr std::tuple kOrderFields{
    VEXA_FIELD(Order, user_key),
    VEXA_FIELD(Order, user_id),
    VEXA_FIELD(Order, exchange_id),
    VEXA_FIELD(Order, instrument_id),
    VEXA_FIELD(Order, order_id),
    VEXA_FIELD(Order, unit_id),
    VEXA_FIELD(Order, trade_ready),
    VEXA_FIELD(Order, direction),
    VEXA_FIELD(Order, offset),
    VEXA_FIELD(Order, price_type),
    VEXA_FIELD(Order, limit_price),
    VEXA_FIELD(Order, volume_orign),
    VEXA_FIELD(Order, volume_left),
    VEXA_FIELD(Order, volume_condition),
    VEXA_FIELD(Order, time_condition),
    VEXA_FIELD(Order, status),
    VEXA_FIELD(Order, exchange_order_id),
    VEXA_FIELD(Order, insert_date_time),
    VEXA_FIELD(Order, last_msg),
    VEXA_FIELD(Order, trade_price),
};

inline constexpr Key kOrderText[] = {
    "order_id",         "exchange_order_id", "exchange_id",      "instrument_id", "direction",
    "offset",           "volume_orign",      "volume_left",      "limit_price",   "price_type",
    "volume_condition", "time_condition",    "insert_date_time", "last_msg",      "status",
    "user_id",          "trade_price",       "unit_id",
};

inline constexpr Key kOrderWeb[] = {
    "order_id",     "exchange_order_id", "exchange_id", "instrument_id",
    "volume_orign", "volume_left",       "limit_price", "insert_date_time",
    "last_msg",     "direction",         "offset",      "status",
};

// The web console's order row, after the account name and before the price
// decimals, which are not the order's.
inline constexpr Key kOrderConsole[] = {
    "instrument_id",
    "exchange_id",
    "order_id",
    "direction",
    "offset",
    "status",
    "limit_price",
    "trade_price",
    "volume_orign",
    "volume_left",
    {"insert_datetime", "insert_date_time"},
    "last_msg",
    "exchange_order_id",
};

// ---- Trade ------------------------------------------------------------------

inline constexpr std::tuple kTradeFields{
    VEXA_FIELD(Trade, user_key),
    VEXA_FIELD(Trade, user_id),
    VEXA_FIELD(Trade, exchange_id),
    VEXA_FIELD(Trade, instrument_id),
    VEXA_FIELD(Trade, order_id),
    VEXA_FIELD(Trade, exchange_trade_id),
    VEXA_FIELD(Trade, unit_id),
    VEXA_FIELD(Trade, direction),
    VEXA_FIELD(Trade, offset),
    VEXA_FIELD(Trade, price),
    VEXA_FIELD(Trade, volume),
    VEXA_FIELD(Trade, trade_date_time),
    VEXA_FIELD(Trade, commission),
    // Computed: "<exchange trade id>|<order id>".
    Computed<Trade>("full_trade_id", [](const Trade& r) { return r.FullTradeId(); }),
};

// The record text's trade id is the full one.
inline constexpr Key kTradeText[] = {
    {"trade_id", "full_trade_id"},
    "order_id",
    "exchange_trade_id",
    "exchange_id",
    "instrument_id",
    "direction",
    "offset",
    "price",
    "volume",
    "trade_date_time",
    "user_id",
    "commission",
};

// The web state document's trade id is the exchange's.
inline constexpr Key kTradeWeb[] = {
    "order_id",
    {"trade_id", "exchange_trade_id"},
    "exchange_trade_id",
    "exchange_id",
    "instrument_id",
    "price",
    "volume",
    "commission",
    "trade_date_time",
    "direction",
    "offset",
};

// The web console's trade row, after the account name and before the price
// decimals, which are not the trade's.
inline constexpr Key kTradeConsole[] = {
    "instrument_id",
    "exchange_id",
    "order_id",
    "direction",
    "offset",
    "price",
    "volume",
    {"trade_datetime", "trade_date_time"},
    "exchange_trade_id",
};

}  // namespace vexa::store::future_fields
