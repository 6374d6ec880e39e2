/*
 * Defines the field lists WireSerializer reads and writes for trade messages, record batches,
 * order commands and stored records. Each DefineStruct serves both directions, and IsWriting
 * decides where the two differ. Stored records take their field names and order from the store's
 * field tables through ForEachMember, so wire and store stay in step; notices list their fields by
 * hand. Order commands send enumerations as numbers through AddCode, while record fields go
 * through AddField, which in whole-record mode flags fields not held as written.
 */
#include "wire_serializer.h"

#include "vexa/store/future_fields.h"
#include "vexa/store/security_fields.h"

namespace vexa::remote {

namespace fu = store::future_fields;
namespace se = store::security_fields;

void WireSerializer::DefineStruct(TradeMessage& m) {
  AddItem(m.type, "type");
  AddItem(m.req, "req");
  // The market passes through a local string: writing turns the enum into its name. Reading starts
  // the local from m's current market and lets AddItem overwrite it when the member is present.
  std::string market = m.market == Market::kSecurities ? kSecuritiesMarket : kFuturesMarket;
  AddItem(market, "market");
  // Any name other than the securities one reads as futures; DecodeMessage refuses other names
  // before this runs.
  if (!IsWriting()) m.market = market == kSecuritiesMarket ? Market::kSecurities : Market::kFutures;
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
  // AddList leaves an empty list out when writing, and always tries to read it.
  AddList(m.futures_order, "futures_order");
  AddList(m.securities_order, "securities_order");
  // An empty batch adds no "records" member when writing; reading always looks for one.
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
  // Enumerations and one-byte codes travel as plain integers.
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
  // Names and order come from the field table, so a field added to the table is carried without a
  // change here.
  store::fields::ForEachMember<fu::kAccountFields>(
      r, [this](const char* name, auto& field) { AddField(field, name); });
}

void WireSerializer::DefineStruct(future::Position& r) {
  store::fields::ForEachMember<fu::kPositionFields>(
      r, [this](const char* name, auto& field) { AddField(field, name); });
}

void WireSerializer::DefineStruct(future::Order& r) {
  store::fields::ForEachMember<fu::kOrderFields>(
      r, [this](const char* name, auto& field) { AddField(field, name); });
}

void WireSerializer::DefineStruct(future::Trade& r) {
  store::fields::ForEachMember<fu::kTradeFields>(
      r, [this](const char* name, auto& field) { AddField(field, name); });
}

void WireSerializer::DefineStruct(future::Notice& r) {
  // These fields are listed by hand rather than from a table, so a new Notice field needs a line
  // here.
  AddField(r.user_key, "user_key");
  AddField(r.notice_id, "notice_id");
  AddField(r.datetime, "datetime");
  AddField(r.level, "level");
  AddField(r.code, "code");
  AddField(r.content, "content");
}

void WireSerializer::DefineStruct(security::Account& r) {
  store::fields::ForEachMember<se::kAccountFields>(
      r, [this](const char* name, auto& field) { AddField(field, name); });
}

void WireSerializer::DefineStruct(security::Position& r) {
  store::fields::ForEachMember<se::kPositionFields>(
      r, [this](const char* name, auto& field) { AddField(field, name); });
}

void WireSerializer::DefineStruct(security::Order& r) {
  store::fields::ForEachMember<se::kOrderFields>(
      r, [this](const char* name, auto& field) { AddField(field, name); });
}

void WireSerializer::DefineStruct(security::Trade& r) {
  store::fields::ForEachMember<se::kTradeFields>(
      r, [this](const char* name, auto& field) { AddField(field, name); });
}

}  // namespace vexa::remote
