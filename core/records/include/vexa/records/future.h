// Futures trading records. Every record that belongs to an account leads with
// its user key (the key of the owning account) and the identity field that
// follows it (the user id at the counter).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexa/base/nstring.h"
#include "vexa/records/enums.h"
#include "vexa/records/key.h"
#include "vexa/records/md.h"
#include "vexa/records/node_link.h"

namespace vexa::future {

// Login state of one account; logged in when both flags are set.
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

struct AccountBase {
  NString user_key;
  NString user_id;
  NString currency;
  int32_t unit_id = 0;

  std::string Currency() const { return currency; }
  std::string InvestorID() const { return user_id; }
  std::string UserKey() const { return user_key; }

  // "<account key>|<unit>|<currency>"
  static std::string MakeKey(std::string_view account_key, int unit, std::string_view currency) {
    return JoinKey(account_key, unit, currency);
  }
  // Account records are always filed under the currency "CNY".
  std::string GetKey() const { return MakeKey(user_key.view(), unit_id, "CNY"); }
};

struct Account : AccountBase {
  double pre_balance = 0;
  double balance = 0;
  double client_equity = 0;
  double available = 0;
  double float_profit = 0;
  double position_profit = 0;
  double close_profit = 0;
  double frozen_margin = 0;
  double margin = 0;
  double frozen_commission = 0;
  double commission = 0;
  double frozen_premium = 0;
  double premium = 0;
  double deposit = 0;
  double withdraw = 0;
  double risk_ratio = 0;
  double market_value = 0;
};

struct PositionBase {
  NString user_key;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  int32_t unit_id = 0;
  // The store node of the position's instrument (may be empty).
  NodeLink<md::Instrument> instrument;

  int32_t volume_long_today = 0;
  int32_t volume_long_his = 0;
  int32_t volume_long_yd = 0;
  int32_t volume_long_frozen_today = 0;
  int32_t volume_long_frozen_his = 0;
  int32_t volume_short_today = 0;
  int32_t volume_short_his = 0;
  int32_t volume_short_yd = 0;
  int32_t volume_short_frozen_today = 0;
  int32_t volume_short_frozen_his = 0;

  double float_profit_long = 0;
  double float_profit_short = 0;
  double position_profit_long = 0;
  double position_profit_short = 0;
  double margin_long = 0;
  double margin_short = 0;
  double close_profit_long = 0;
  double close_profit_short = 0;

  std::string ExchangeID() const { return exchange_id; }
  std::string InstrumentID() const { return instrument_id; }
  std::string InvestorID() const { return user_id; }
  std::string UserKey() const { return user_key; }
  std::string Symbol() const { return MakeSymbol(exchange_id.view(), instrument_id.view()); }

  int32_t VolumeLong() const { return volume_long_today + volume_long_his; }
  int32_t VolumeShort() const { return volume_short_today + volume_short_his; }
  int32_t VolumeNet() const { return VolumeLong() - VolumeShort(); }
  double FloatProfit() const { return float_profit_long + float_profit_short; }
  double PositionProfit() const { return position_profit_long + position_profit_short; }
  double Margin() const { return margin_long + margin_short; }
  double CloseProfit() const { return close_profit_long + close_profit_short; }

  // "<account key>|<unit>|<symbol>"
  static std::string MakeKey(std::string_view account_key, int unit, std::string_view symbol) {
    return JoinKey(account_key, unit, symbol);
  }
  std::string GetKey() const { return MakeKey(user_key.view(), unit_id, Symbol()); }
};

struct Position : PositionBase {
  double open_price_long = 0;
  double open_price_short = 0;
  double position_price_long = 0;
  double position_price_short = 0;
  double market_value_long = 0;
  double market_value_short = 0;
  double last_price = 0;
};

struct OrderBase {
  NString user_key;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  std::string order_id;
  int32_t unit_id = 0;
  NodeLink<md::Instrument> instrument;
  // Whether the trades of the order have all arrived, so that its status code
  // can be shown as it is.
  bool trade_ready = true;

  std::string ExchangeID() const { return exchange_id; }
  std::string InstrumentID() const { return instrument_id; }
  std::string InvestorID() const { return user_id; }
  std::string UserKey() const { return user_key; }
  std::string Symbol() const { return MakeSymbol(exchange_id.view(), instrument_id.view()); }
  bool IsTradeReady() const { return trade_ready; }

  // "<account key>|<order id>"
  static std::string MakeKey(std::string_view account_key, std::string_view order_id) {
    return JoinKey(account_key, order_id);
  }
  std::string GetKey() const { return MakeKey(user_key.view(), order_id); }
};

struct Order : OrderBase {
  Direction direction = Direction::kInvalid;
  Offset offset = Offset::kInvalid;
  PriceType price_type = PriceType::kInvalid;
  double limit_price = 0;
  int32_t volume_orign = 0;
  int32_t volume_left = 0;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::kInvalid;
  OrderTimeCondition time_condition = OrderTimeCondition::kInvalid;
  OrderStatus status = OrderStatus::kInvalid;
  std::string exchange_order_id;
  int64_t insert_date_time = 0;  // ns
  std::string last_msg;
  double trade_price = 0;  // average price of the order's trades
};

struct TradeBase {
  NString user_key;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  std::string order_id;
  std::string exchange_trade_id;
  int32_t unit_id = 0;
  NodeLink<md::Instrument> instrument;

  std::string ExchangeID() const { return exchange_id; }
  std::string InstrumentID() const { return instrument_id; }
  std::string UserKey() const { return user_key; }
  std::string Symbol() const { return MakeSymbol(exchange_id.view(), instrument_id.view()); }

  // "<exchange trade id>|<order id>", the trade id of the record's JSON text.
  std::string FullTradeId() const { return JoinKey(exchange_trade_id, order_id); }

  // "<account key>|<trade id>"; the trade id is the exchange trade id.
  static std::string MakeKey(std::string_view account_key, std::string_view trade_id) {
    return JoinKey(account_key, trade_id);
  }
  std::string GetKey() const { return MakeKey(user_key.view(), exchange_trade_id); }
};

struct Trade : TradeBase {
  Direction direction = Direction::kInvalid;
  Offset offset = Offset::kInvalid;
  double price = 0;
  int32_t volume = 0;
  int64_t trade_date_time = 0;  // ns
  double commission = 0;
};

// Margin and commission rates of one instrument for one account.
struct RateBase {
  NString user_key;
  NString exchange_id;
  NString instrument_id;

  // "<account key>|<instrument id>"
  static std::string MakeKey(std::string_view account_key, std::string_view instrument_id) {
    return JoinKey(account_key, instrument_id);
  }
  std::string GetKey() const { return MakeKey(user_key.view(), instrument_id.view()); }
};

struct Rate : RateBase {
  double long_margin_rate = 0;   // ratio of the contract value
  double short_margin_rate = 0;  // ratio of the contract value
  double margin = 0;             // per contract; NaN when not set
  double open_commission = 0;    // per contract
  double close_commission = 0;
  double close_today_commission = 0;
};

struct Bank {
  NString user_key;
  std::string bank_id;
  std::string bank_name;

  std::string GetKey() const { return JoinKey(user_key, bank_id); }
};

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

struct BankBalance {
  NString user_key;
  std::string bank_id;
  NString currency;
  double balance = 0;
  double fetch_amount = 0;

  std::string GetKey() const { return JoinKey(user_key, bank_id, currency); }
};

// A message of the trading service for one account.
struct Notice {
  NString user_key;
  std::string notice_id;
  int64_t datetime = 0;  // ns
  int32_t level = 0;
  int32_t code = 0;
  std::string content;

  std::string GetKey() const { return JoinKey(user_key, notice_id); }
};

// An option exercise request.
struct ExecOrder {
  NString user_key;
  NString exchange_id;
  NString instrument_id;
  std::string exec_order_id;
  int32_t unit_id = 0;
  int32_t volume = 0;
  OrderStatus status = OrderStatus::kInvalid;
  int64_t insert_date_time = 0;
  std::string last_msg;

  std::string GetKey() const { return JoinKey(user_key, exec_order_id); }
};

// An option writer's request not to close the position by exercise.
struct OptionSelfClose {
  NString user_key;
  NString exchange_id;
  NString instrument_id;
  std::string self_close_id;
  int32_t unit_id = 0;
  int32_t volume = 0;
  OrderStatus status = OrderStatus::kInvalid;
  int64_t insert_date_time = 0;
  std::string last_msg;

  std::string GetKey() const { return JoinKey(user_key, self_close_id); }
};

// A two-sided quote order of a market maker.
struct Quote {
  NString user_key;
  NString exchange_id;
  NString instrument_id;
  std::string quote_id;
  int32_t unit_id = 0;
  double ask_price = 0;
  double bid_price = 0;
  int32_t ask_volume = 0;
  int32_t bid_volume = 0;
  Offset ask_offset = Offset::kInvalid;
  Offset bid_offset = Offset::kInvalid;
  OrderStatus status = OrderStatus::kInvalid;
  int64_t insert_date_time = 0;
  std::string last_msg;

  std::string GetKey() const { return JoinKey(user_key, quote_id); }
};

// A position in a combination that the account made itself (two legs).
struct CusCombinePosition {
  NString user_key;
  NString exchange_id;
  NString instrument_id;  // the combination's code
  int32_t unit_id = 0;
  std::string leg1_symbol;
  std::string leg2_symbol;
  int32_t volume_long = 0;
  int32_t volume_short = 0;
  double margin = 0;

  std::string Symbol() const { return MakeSymbol(exchange_id.view(), instrument_id.view()); }
  std::string GetKey() const { return JoinKey(user_key, unit_id, Symbol()); }
};

// One entry of a backtest's account history: 3 a trade, 8 a daily account
// snapshot; `content` holds the entry as JSON text.
struct AccountHisRecord {
  static constexpr int kTrade = 3;
  static constexpr int kAccount = 8;

  int64_t stamp = 0;
  int type = 0;
  // The entry's JSON text. A trade entry kept as its record (`trade`) has
  // none until the history lists it.
  std::string content;
  std::shared_ptr<const Trade> trade = nullptr;
  int seqno = 0;  // a kept trade's number in its text
};

}  // namespace vexa::future
