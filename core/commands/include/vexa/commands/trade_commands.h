// The futures trading commands: login, order insertion and cancellation,
// money transfer and the simulator's margin and commission settings. The
// local trade simulator serves them for backend 17.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vexa/base/nan.h"
#include "vexa/commands/command_t.h"
#include "vexa/records/enums.h"

namespace vexa::future {

// Backend codes of the login request.
inline constexpr uint8_t kBackendRelay = 16;
inline constexpr uint8_t kBackendLocalSim = 17;

inline constexpr int32_t kReqLoginId = 10001;
inline constexpr int32_t kInsertOrderId = 10002;
inline constexpr int32_t kCancelOrderId = 10003;
inline constexpr int32_t kTransferMoneyId = 10004;
inline constexpr int32_t kSetMarginRateId = 10005;
inline constexpr int32_t kSetCommissionRateId = 10006;

// The login request of one account. The password and the auth code never
// appear in the command's JSON text.
struct ReqLogin : CommandT<ReqLogin, kReqLoginId> {
  explicit ReqLogin(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;  // the account key
  uint8_t backend = 0;
  std::string user_name;
  std::string password;
  // Counter fields.
  std::string broker_id;
  std::vector<std::string> front_addresses;
  std::string product_info;
  std::string app_id;
  std::string auth_code;
  // Relay-server fields.
  std::string relay_broker_id;
  std::string relay_front_address;
  std::string client_product_id;
  std::string client_mac_address;
};

struct InsertOrder : CommandT<InsertOrder, kInsertOrderId> {
  explicit InsertOrder(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;
  std::string order_id;  // filled by the trading service when empty
  int32_t unit_id = 0;
  std::string exchange_id;
  std::string instrument_id;
  Direction direction = Direction::kInvalid;
  Offset offset = Offset::kInvalid;
  PriceType price_type = PriceType::kLimit;
  double limit_price = kNaN;
  int32_t volume = 0;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::kAny;
  OrderTimeCondition time_condition = OrderTimeCondition::kGfd;
  uint8_t force_close = 1;  // the byte after the time condition
};

struct CancelOrder : CommandT<CancelOrder, kCancelOrderId> {
  explicit CancelOrder(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;
  std::string order_id;
};

struct TransferMoney : CommandT<TransferMoney, kTransferMoneyId> {
  explicit TransferMoney(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;
  double amount = 0;
  bool money_in = false;  // true: into the account
};

// A per-contract margin for one instrument of the account.
struct SetMarginRate : CommandT<SetMarginRate, kSetMarginRateId> {
  explicit SetMarginRate(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;
  std::string symbol;  // "SHFE.cu2601"
  double margin = kNaN;
};

// Per-contract commissions for one instrument: open, close, close-today. A
// NaN entry leaves that commission as it is.
struct SetCommissionRate : CommandT<SetCommissionRate, kSetCommissionRateId> {
  explicit SetCommissionRate(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;
  std::string symbol;
  std::vector<double> commissions = std::vector<double>(3, kNaN);
};

}  // namespace vexa::future

namespace tolvo {

inline void DefineStruct(vexa::CommandSerializer& s, vexa::future::ReqLogin& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddCode(c.backend, "backend");
  s.AddItem(c.user_name, "user_name");
  s.AddItem(c.broker_id, "broker_id");
  s.AddItem(c.front_addresses, "front_addresses");
  s.AddItem(c.product_info, "product_info");
  s.AddItem(c.app_id, "app_id");
  s.AddItem(c.relay_broker_id, "relay_broker_id");
  s.AddItem(c.relay_front_address, "relay_front_address");
  s.AddItem(c.client_product_id, "client_product_id");
  s.AddItem(c.client_mac_address, "client_mac_address");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::future::InsertOrder& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.order_id, "order_id");
  s.AddItem(c.unit_id, "unit_id");
  s.AddItem(c.exchange_id, "exchange_id");
  s.AddItem(c.instrument_id, "instrument_id");
  s.AddCode(c.direction, "direction");
  s.AddCode(c.offset, "offset");
  s.AddCode(c.price_type, "price_type");
  s.AddItem(c.limit_price, "limit_price");
  s.AddItem(c.volume, "volume");
  s.AddCode(c.volume_condition, "volume_condition");
  s.AddCode(c.time_condition, "time_condition");
  s.AddCode(c.force_close, "force_close");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::future::CancelOrder& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.order_id, "order_id");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::future::TransferMoney& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.amount, "amount");
  s.AddItem(c.money_in, "money_in");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::future::SetMarginRate& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.symbol, "symbol");
  s.AddItem(c.margin, "margin");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::future::SetCommissionRate& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.symbol, "symbol");
  s.AddItem(c.commissions, "commissions");
}

}  // namespace tolvo
