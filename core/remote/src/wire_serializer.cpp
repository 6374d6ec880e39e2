#include "wire_serializer.h"

#include "vexa/store/record_field_groups.h"

namespace vexa::remote {

void WireSerializer::DefineStruct(TradeMessage& m) {
  AddItem(m.type, "type");
  AddItem(m.req, "req");
  std::string market = m.market == Market::kSecurities ? "securities" : "futures";
  AddItem(market, "market");
  if (!IsWriting()) m.market = market == "securities" ? Market::kSecurities : Market::kFutures;
  AddItem(m.account, "account");
  AddItem(m.user_id, "user_id");
  AddItem(m.token, "token");
  AddItem(m.order_id, "order_id");
  AddItem(m.error_code, "error_code");
  AddItem(m.error_text, "error_text");
  AddItem(m.trading_day, "trading_day");
  AddItem(m.login_kind, "login_kind");
  AddItem(m.broker_id, "broker_id");
  AddItem(m.password, "password");
  AddItem(m.exchange_id, "exchange_id");
  AddItem(m.instrument_id, "instrument_id");
  AddItem(m.long_margin_rate, "long_margin_rate");
  AddItem(m.short_margin_rate, "short_margin_rate");
  AddList(m.futures_order, "futures_order");
  AddList(m.securities_order, "securities_order");
  if (!IsWriting() || !m.records.Empty()) AddItem(m.records, "records");
}

void WireSerializer::DefineStruct(RecordBatch& b) {
  AddList(b.futures_accounts, "futures_accounts");
  AddList(b.futures_positions, "futures_positions");
  AddList(b.futures_orders, "futures_orders");
  AddList(b.futures_trades, "futures_trades");
  AddList(b.futures_notices, "futures_notices");
  AddList(b.securities_accounts, "securities_accounts");
  AddList(b.securities_positions, "securities_positions");
  AddList(b.securities_orders, "securities_orders");
  AddList(b.securities_trades, "securities_trades");
}

void WireSerializer::DefineStruct(future::InsertOrder& c) {
  AddItem(c.user_key, "user_key");
  AddItem(c.order_id, "order_id");
  AddItem(c.unit_id, "unit_id");
  AddItem(c.exchange_id, "exchange_id");
  AddItem(c.instrument_id, "instrument_id");
  AddCode(c.direction, "direction");
  AddCode(c.offset, "offset");
  AddCode(c.price_type, "price_type");
  AddItem(c.limit_price, "limit_price");
  AddItem(c.volume, "volume");
  AddCode(c.volume_condition, "volume_condition");
  AddCode(c.time_condition, "time_condition");
  AddCode(c.force_close, "force_close");
}

void WireSerializer::DefineStruct(security::InsertOrder& c) {
  AddItem(c.user_key, "user_key");
  AddItem(c.order_id, "order_id");
  AddItem(c.exchange_id, "exchange_id");
  AddItem(c.instrument_id, "instrument_id");
  AddCode(c.direction, "direction");
  AddCode(c.price_type, "price_type");
  AddItem(c.volume, "volume");
  AddItem(c.limit_price, "limit_price");
}

void WireSerializer::DefineStruct(future::Account& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.user_id, "user_id");
  AddItem(r.currency, "currency");
  AddItem(r.unit_id, "unit_id");
  AddItem(r.pre_balance, "pre_balance");
  AddItem(r.balance, "balance");
  AddItem(r.client_equity, "client_equity");
  store::AddFutureAccountAmounts(*this, r);
}

void WireSerializer::DefineStruct(future::Position& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.unit_id, "unit_id");
  AddItem(r.volume_long_today, "volume_long_today");
  AddItem(r.volume_long_his, "volume_long_his");
  AddItem(r.volume_long_yd, "volume_long_yd");
  AddItem(r.volume_long_frozen_today, "volume_long_frozen_today");
  AddItem(r.volume_long_frozen_his, "volume_long_frozen_his");
  AddItem(r.volume_short_today, "volume_short_today");
  AddItem(r.volume_short_his, "volume_short_his");
  AddItem(r.volume_short_yd, "volume_short_yd");
  AddItem(r.volume_short_frozen_today, "volume_short_frozen_today");
  AddItem(r.volume_short_frozen_his, "volume_short_frozen_his");
  AddItem(r.float_profit_long, "float_profit_long");
  AddItem(r.float_profit_short, "float_profit_short");
  AddItem(r.position_profit_long, "position_profit_long");
  AddItem(r.position_profit_short, "position_profit_short");
  AddItem(r.margin_long, "margin_long");
  AddItem(r.margin_short, "margin_short");
  AddItem(r.close_profit_long, "close_profit_long");
  AddItem(r.close_profit_short, "close_profit_short");
  AddItem(r.open_price_long, "open_price_long");
  AddItem(r.open_price_short, "open_price_short");
  AddItem(r.position_price_long, "position_price_long");
  AddItem(r.position_price_short, "position_price_short");
  AddItem(r.market_value_long, "market_value_long");
  AddItem(r.market_value_short, "market_value_short");
  AddItem(r.last_price, "last_price");
}

void WireSerializer::DefineStruct(future::Order& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.unit_id, "unit_id");
  AddItem(r.trade_ready, "trade_ready");
  AddCode(r.direction, "direction");
  AddCode(r.offset, "offset");
  AddCode(r.price_type, "price_type");
  AddItem(r.limit_price, "limit_price");
  AddItem(r.volume_orign, "volume_orign");
  AddItem(r.volume_left, "volume_left");
  AddCode(r.volume_condition, "volume_condition");
  AddCode(r.time_condition, "time_condition");
  AddCode(r.status, "status");
  AddItem(r.exchange_order_id, "exchange_order_id");
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.last_msg, "last_msg");
  AddItem(r.trade_price, "trade_price");
}

void WireSerializer::DefineStruct(future::Trade& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddItem(r.unit_id, "unit_id");
  AddCode(r.direction, "direction");
  AddCode(r.offset, "offset");
  AddItem(r.price, "price");
  AddItem(r.volume, "volume");
  AddItem(r.trade_date_time, "trade_date_time");
  AddItem(r.commission, "commission");
}

void WireSerializer::DefineStruct(future::Notice& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.notice_id, "notice_id");
  AddItem(r.datetime, "datetime");
  AddItem(r.level, "level");
  AddItem(r.code, "code");
  AddItem(r.content, "content");
}

void WireSerializer::DefineStruct(security::Account& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.user_id, "user_id");
  AddItem(r.currency, "currency");
  store::AddSecurityAccountAmounts(*this, r);
}

void WireSerializer::DefineStruct(security::Position& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.create_date, "create_date");
  AddItem(r.volume_his, "volume_his");
  store::AddSecurityPositionDay(*this, r);
  AddItem(r.buy_volume_his, "buy_volume_his");
  AddItem(r.buy_balance_his, "buy_balance_his");
  AddItem(r.buy_fee_his, "buy_fee_his");
  AddItem(r.sell_volume_his, "sell_volume_his");
  AddItem(r.sell_balance_his, "sell_balance_his");
  AddItem(r.sell_fee_his, "sell_fee_his");
  AddItem(r.cost_his, "cost_his");
  AddItem(r.cost, "cost");
  AddItem(r.market_value_his, "market_value_his");
  AddItem(r.market_value, "market_value");
  store::AddSecurityPositionProfits(*this, r);
  AddItem(r.real_profit_total_his, "real_profit_total_his");
  AddItem(r.profit_total, "profit_total");
  AddItem(r.profit_rate_total, "profit_rate_total");
}

void WireSerializer::DefineStruct(security::Order& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.order_id, "order_id");
  AddCode(r.direction, "direction");
  AddItem(r.volume_orign, "volume_orign");
  AddCode(r.price_type, "price_type");
  AddItem(r.limit_price, "limit_price");
  AddItem(r.insert_date_time, "insert_date_time");
  AddCode(r.status, "status");
  AddItem(r.volume_left, "volume_left");
  AddItem(r.status_msg, "status_msg");
}

void WireSerializer::DefineStruct(security::Trade& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.user_id, "user_id");
  AddItem(r.trade_id, "trade_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddCode(r.direction, "direction");
  AddItem(r.volume, "volume");
  AddItem(r.price, "price");
  AddItem(r.fee, "fee");
  AddItem(r.trade_date_time, "trade_date_time");
}

}  // namespace vexa::remote
