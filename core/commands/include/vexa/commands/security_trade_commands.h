// The securities trading commands: login, order insertion and cancellation
// of a securities account.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "vexa/commands/command_t.h"
#include "vexa/records/enums.h"

namespace vexa::security {

inline constexpr int32_t kReqLoginId = 11001;
inline constexpr int32_t kInsertOrderId = 11002;
inline constexpr int32_t kCancelOrderId = 11003;

// The password never appears in the command's JSON text.
struct ReqLogin : CommandT<ReqLogin, kReqLoginId> {
  explicit ReqLogin(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;  // the account key
  int32_t backend = 0;   // the trading service's backend code
  std::string user_name;
  std::string password;
  std::string front_address;
  std::string broker_id;  // the broker name of the trading service
};

struct InsertOrder : CommandT<InsertOrder, kInsertOrderId> {
  explicit InsertOrder(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;
  std::string order_id;  // filled by the trading service when empty
  std::string exchange_id;
  std::string instrument_id;
  Direction direction = Direction::kBuy;
  PriceType price_type = PriceType::kLimit;
  int32_t volume = 0;
  double limit_price = 0;
};

struct CancelOrder : CommandT<CancelOrder, kCancelOrderId> {
  explicit CancelOrder(std::string account_key = {}) : user_key(std::move(account_key)) {}

  std::string user_key;
  std::string order_id;
};

}  // namespace vexa::security

namespace tolvo {

inline void DefineStruct(vexa::CommandSerializer& s, vexa::security::ReqLogin& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.backend, "backend");
  s.AddItem(c.user_name, "user_name");
  s.AddItem(c.front_address, "front_address");
  s.AddItem(c.broker_id, "broker_id");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::security::InsertOrder& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.order_id, "order_id");
  s.AddItem(c.exchange_id, "exchange_id");
  s.AddItem(c.instrument_id, "instrument_id");
  s.AddCode(c.direction, "direction");
  s.AddCode(c.price_type, "price_type");
  s.AddItem(c.volume, "volume");
  s.AddItem(c.limit_price, "limit_price");
}

inline void DefineStruct(vexa::CommandSerializer& s, vexa::security::CancelOrder& c) {
  s.AddItem(c.user_key, "user_key");
  s.AddItem(c.order_id, "order_id");
}

}  // namespace tolvo
