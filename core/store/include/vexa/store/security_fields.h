// The field tables of the securities account, position, order and trade,
// and the key lists of the record text.
//
// As for the futures records, each table lists the stored fields in member
// order, the order the trade wire carries them in, followed by the values
// computed from them; the record text (FieldSerializer) has its own order
// and subset, given by the key list below each table.
#pragma once

#include <string>
#include <tuple>

#include "vexa/records/security.h"
#include "vexa/store/record_fields.h"

namespace vexa::store::security_fields {

using fields::Computed;
using security::Account;
using security::Order;
using security::Position;
using security::Trade;

using fields::Key;

// ---- Account ----------------------------------------------------------------

inline constexpr std::tuple kAccountFields{
    VEXA_FIELD(Account, user_key),
    VEXA_FIELD(Account, user_id),
    VEXA_FIELD(Account, currency),
    VEXA_FIELD(Account, available),
    VEXA_FIELD(Account, available_his),
    VEXA_FIELD(Account, buy_frozen_balance),
    VEXA_FIELD(Account, buy_frozen_fee),
    VEXA_FIELD(Account, buy_balance_today),
    VEXA_FIELD(Account, buy_fee_today),
    VEXA_FIELD(Account, sell_balance_today),
    VEXA_FIELD(Account, sell_fee_today),
    VEXA_FIELD(Account, deposit),
    VEXA_FIELD(Account, withdraw),
    VEXA_FIELD(Account, drawable),
    VEXA_FIELD(Account, market_value),
    VEXA_FIELD(Account, asset),
    VEXA_FIELD(Account, asset_his),
    VEXA_FIELD(Account, dividend_balance_today),
    VEXA_FIELD(Account, cost),
    VEXA_FIELD(Account, hold_profit),
    VEXA_FIELD(Account, float_profit_today),
    VEXA_FIELD(Account, real_profit_today),
    VEXA_FIELD(Account, profit_today),
    VEXA_FIELD(Account, profit_rate_today),
    // Computed: the record text files every securities account under CNY.
    Computed<Account>("cny", [](const Account&) { return std::string("CNY"); }),
};

// Each plain string becomes a Key whose key and field are the same name; the pair {"currency",
// "cny"} writes under the key currency the value of the computed field at table index 24 instead
// of the member currency. ForEachKey resolves every field name through IndexOf at compile time, so
// a misspelt or removed name fails to build. Because the computed value reaches visit as a local
// std::string holding CNY, a reading output fills and drops it, and reading the text never sets
// the stored currency. user_key is in the table but not here, so the text leaves it out; the 23
// keys otherwise follow table order.
inline constexpr Key kAccountText[] = {
    "user_id",
    {"currency", "cny"},
    "available",
    "available_his",
    "buy_frozen_balance",
    "buy_frozen_fee",
    "buy_balance_today",
    "buy_fee_today",
    "sell_balance_today",
    "sell_fee_today",
    "deposit",
    "withdraw",
    "drawable",
    "market_value",
    "asset",
    "asset_his",
    "dividend_balance_today",
    "cost",
    "hold_profit",
    "float_profit_today",
    "real_profit_today",
    "profit_today",
    "profit_rate_today",
};

// ---- Position ---------------------------------------------------------------

inline constexpr std::tuple kPositionFields{
    VEXA_FIELD(Position, user_key),
    VEXA_FIELD(Position, user_id),
    VEXA_FIELD(Position, exchange_id),
    VEXA_FIELD(Position, instrument_id),
    VEXA_FIELD(Position, create_date),
    VEXA_FIELD(Position, volume_his),
    VEXA_FIELD(Position, volume),
    VEXA_FIELD(Position, last_price),
    VEXA_FIELD(Position, buy_volume_today),
    VEXA_FIELD(Position, buy_balance_today),
    VEXA_FIELD(Position, buy_fee_today),
    VEXA_FIELD(Position, sell_volume_today),
    VEXA_FIELD(Position, sell_balance_today),
    VEXA_FIELD(Position, sell_fee_today),
    VEXA_FIELD(Position, shared_volume_today),
    VEXA_FIELD(Position, devidend_balance_today),
    VEXA_FIELD(Position, buy_volume_his),
    VEXA_FIELD(Position, buy_balance_his),
    VEXA_FIELD(Position, buy_fee_his),
    VEXA_FIELD(Position, sell_volume_his),
    VEXA_FIELD(Position, sell_balance_his),
    VEXA_FIELD(Position, sell_fee_his),
    VEXA_FIELD(Position, cost_his),
    VEXA_FIELD(Position, cost),
    VEXA_FIELD(Position, market_value_his),
    VEXA_FIELD(Position, market_value),
    VEXA_FIELD(Position, float_profit_today),
    VEXA_FIELD(Position, real_profit_today),
    VEXA_FIELD(Position, profit_today),
    VEXA_FIELD(Position, profit_rate_today),
    VEXA_FIELD(Position, hold_profit),
    VEXA_FIELD(Position, real_profit_total),
    VEXA_FIELD(Position, real_profit_total_his),
    VEXA_FIELD(Position, profit_total),
    VEXA_FIELD(Position, profit_rate_total),
};

// The record text: none of the fields of the period's start (`_his`).
inline constexpr Key kPositionText[] = {
    "user_id",
    "exchange_id",
    "instrument_id",
    "create_date",
    "volume",
    "last_price",
    "buy_volume_today",
    "buy_balance_today",
    "buy_fee_today",
    "sell_volume_today",
    "sell_balance_today",
    "sell_fee_today",
    "shared_volume_today",
    "devidend_balance_today",
    "cost",
    "market_value",
    "float_profit_today",
    "real_profit_today",
    "profit_today",
    "profit_rate_today",
    "hold_profit",
    "real_profit_total",
    "profit_total",
    "profit_rate_total",
};

// ---- Order ------------------------------------------------------------------

inline constexpr std::tuple kOrderFields{
    VEXA_FIELD(Order, user_key),     VEXA_FIELD(Order, user_id),
    VEXA_FIELD(Order, exchange_id),  VEXA_FIELD(Order, instrument_id),
    VEXA_FIELD(Order, order_id),     VEXA_FIELD(Order, direction),
    VEXA_FIELD(Order, volume_orign), VEXA_FIELD(Order, price_type),
    VEXA_FIELD(Order, limit_price),  VEXA_FIELD(Order, insert_date_time),
    VEXA_FIELD(Order, status),       VEXA_FIELD(Order, volume_left),
    VEXA_FIELD(Order, status_msg),
};

// The record text: the codes last.
inline constexpr Key kOrderText[] = {
    "user_id",     "exchange_id",      "instrument_id", "order_id",  "volume_orign", "volume_left",
    "limit_price", "insert_date_time", "status_msg",    "direction", "price_type",   "status",
};

// ---- Trade ------------------------------------------------------------------

inline constexpr std::tuple kTradeFields{
    VEXA_FIELD(Trade, user_key),
    VEXA_FIELD(Trade, user_id),
    VEXA_FIELD(Trade, trade_id),
    VEXA_FIELD(Trade, exchange_id),
    VEXA_FIELD(Trade, instrument_id),
    VEXA_FIELD(Trade, order_id),
    VEXA_FIELD(Trade, exchange_trade_id),
    VEXA_FIELD(Trade, direction),
    VEXA_FIELD(Trade, volume),
    VEXA_FIELD(Trade, price),
    VEXA_FIELD(Trade, fee),
    VEXA_FIELD(Trade, trade_date_time),
};

// The 11 keys leave out user_key and reorder the rest against the table: trade_id follows
// instrument_id, price comes before volume, and direction follows fee. Each key resolves by name,
// not by position. For example, price finds table index 9, and visit gets record.price as the
// record's own lvalue, so a reading output writes straight into the Trade. Reordering this list
// changes only the record text. Reordering kTradeFields leaves this list resolving to the same
// members.
inline constexpr Key kTradeText[] = {
    "user_id", "exchange_id", "instrument_id", "trade_id",  "order_id",        "exchange_trade_id",
    "price",   "volume",      "fee",           "direction", "trade_date_time",
};

}  // namespace vexa::store::security_fields
