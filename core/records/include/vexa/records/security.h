// Securities trading records. Every record that belongs to an account leads
// with its user key (the key of the owning account).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexa/base/nstring.h"
#include "vexa/records/enums.h"
#include "vexa/records/key.h"

namespace vexa::security {

// IsReady is true only when both logged_in and data_ready are set. The record is keyed by user_key
// alone, with no "|" part.
struct LoginContent {
  NString user_key;
  NString user_id;
  bool logged_in = false;
  bool data_ready = false;
  std::string trading_day;
  std::string error_msg;

  bool IsReady() const { return logged_in && data_ready; }
  std::string GetKey() const { return user_key; }
};

struct Order {
  NString user_key;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  std::string order_id;
  Direction direction = Direction::kBuy;
  int32_t volume_orign = 0;
  PriceType price_type = PriceType::kLimit;
  double limit_price = 0;
  int64_t insert_date_time = 0;  // ns
  OrderStatus status = OrderStatus::kAlive;
  int32_t volume_left = 0;
  std::string status_msg;

  // These accessors return std::string values built from the NString fields, while Symbol() joins
  // the exchange and instrument ids as "<exchange>.<instrument>".
  std::string UserID() const { return user_id; }
  std::string ExchangeID() const { return exchange_id; }
  std::string InstrumentID() const { return instrument_id; }
  std::string UserKey() const { return user_key; }
  std::string Symbol() const { return MakeSymbol(exchange_id.view(), instrument_id.view()); }

  // "<account key>|<order id>"
  static std::string MakeKey(std::string_view account_key, std::string_view order_id) {
    // MakeKey("u1", "o7") gives "u1|o7". GetKey builds the same text from user_key and order_id,
    // so callers can find an order by key without a record in hand.
    return JoinKey(account_key, order_id);
  }
  std::string GetKey() const { return MakeKey(user_key.view(), order_id); }
};

// Unlike the other records here, the key has no account part, so two accounts' trades with the
// same trade_id would share one key.
struct Trade {
  NString user_key;
  NString user_id;
  std::string trade_id;
  NString exchange_id;
  NString instrument_id;
  std::string order_id;
  std::string exchange_trade_id;
  Direction direction = Direction::kBuy;
  int32_t volume = 0;
  double price = 0;
  double fee = 0;
  int64_t trade_date_time = 0;  // ns

  std::string UserID() const { return user_id; }
  std::string ExchangeID() const { return exchange_id; }
  std::string InstrumentID() const { return instrument_id; }
  std::string UserKey() const { return user_key; }
  std::string Symbol() const { return MakeSymbol(exchange_id.view(), instrument_id.view()); }
  // The amount of the trade.
  double balance() const { return price * volume; }

  // Securities trades are filed under their own trade id.
  std::string GetKey() const { return trade_id; }
};

// The key's second part is itself a symbol: user_key "u1", exchange "SSE" and instrument "600000"
// give "u1|SSE.600000". Only the first "|" separates the account key from the symbol.
struct Position {
  NString user_key;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  std::string create_date;
  int32_t volume_his = 0;
  int32_t volume = 0;
  double last_price = 0;
  int32_t buy_volume_today = 0;
  double buy_balance_today = 0;
  double buy_fee_today = 0;
  int32_t sell_volume_today = 0;
  double sell_balance_today = 0;
  double sell_fee_today = 0;
  int32_t shared_volume_today = 0;
  double devidend_balance_today = 0;
  int32_t buy_volume_his = 0;
  double buy_balance_his = 0;
  double buy_fee_his = 0;
  int32_t sell_volume_his = 0;
  double sell_balance_his = 0;
  double sell_fee_his = 0;
  double cost_his = 0;
  double cost = 0;
  double market_value_his = 0;
  double market_value = 0;
  double float_profit_today = 0;
  double real_profit_today = 0;
  double profit_today = 0;
  double profit_rate_today = 0;
  double hold_profit = 0;
  double real_profit_total = 0;
  double real_profit_total_his = 0;
  double profit_total = 0;
  double profit_rate_total = 0;

  std::string UserID() const { return user_id; }
  std::string ExchangeID() const { return exchange_id; }
  std::string InstrumentID() const { return instrument_id; }
  std::string UserKey() const { return user_key; }
  std::string Symbol() const { return MakeSymbol(exchange_id.view(), instrument_id.view()); }

  // "<account key>|<symbol>"
  static std::string MakeKey(std::string_view account_key, std::string_view symbol) {
    return JoinKey(account_key, symbol);
  }
  // Symbol() is rebuilt on each call, so the key always follows the current exchange_id and
  // instrument_id.
  std::string GetKey() const { return MakeKey(user_key.view(), Symbol()); }
};

// The key's suffix is the fixed text "CNY" and does not read the currency field: user_key "u1"
// gives "u1|CNY" whatever currency holds.
struct Account {
  NString user_key;
  NString user_id;
  NString currency;
  double available = 0;
  double available_his = 0;
  double buy_frozen_balance = 0;
  double buy_frozen_fee = 0;
  double buy_balance_today = 0;
  double buy_fee_today = 0;
  double sell_balance_today = 0;
  double sell_fee_today = 0;
  double deposit = 0;
  double withdraw = 0;
  double drawable = 0;
  double market_value = 0;
  double asset = 0;
  double asset_his = 0;
  double dividend_balance_today = 0;
  double cost = 0;
  double hold_profit = 0;
  double float_profit_today = 0;
  double real_profit_today = 0;
  double profit_today = 0;
  double profit_rate_today = 0;

  std::string UserID() const { return user_id; }
  std::string Currency() const { return currency; }
  std::string UserKey() const { return user_key; }

  // "<account key>|CNY"
  static std::string MakeKey(std::string_view account_key) { return JoinKey(account_key, "CNY"); }
  std::string GetKey() const { return MakeKey(user_key.view()); }
};

// Bank, TransferLog and Notice keys pass the NString user_key straight to JoinKey, which takes the
// NString overload of AppendKeyPart. User_key "u1" and bank_id "b2" give "u1|b2".
struct Bank {
  NString user_key;
  std::string bank_id;
  std::string bank_name;

  std::string GetKey() const { return JoinKey(user_key, bank_id); }
};

// Keyed by account and serial_id, so a serial id needs to be unique only within one account.
struct TransferLog {
  NString user_key;
  std::string serial_id;
  std::string bank_id;
  NString currency;
  int64_t datetime = 0;  // ns
  double amount = 0;     // positive for deposits
  int32_t error_id = 0;
  std::string error_msg;

  std::string GetKey() const { return JoinKey(user_key, serial_id); }
};

// Keyed by account and notice_id; level, code and content are not part of the key.
struct Notice {
  NString user_key;
  std::string notice_id;
  int64_t datetime = 0;  // ns
  int32_t level = 0;
  int32_t code = 0;
  std::string content;

  std::string GetKey() const { return JoinKey(user_key, notice_id); }
};

}  // namespace vexa::security
