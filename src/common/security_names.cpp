#include "common/security_names.h"

namespace Lumak2 {

using vexa::security::Direction;
using vexa::security::OrderStatus;
using vexa::security::PriceType;

const char* SecurityDirectionName(Direction code) {
  return code == Direction::kBuy ? "BUY" : "SELL";
}

const char* SecurityPriceTypeName(PriceType code) {
  return code == PriceType::kAny ? "ANY" : "LIMIT";
}

const char* SecurityOrderStatusName(OrderStatus code) {
  switch (code) {
    case OrderStatus::kAlive:
      return "ALIVE";
    case OrderStatus::kFinished:
      return "FINISHED";
    default:
      return "Unknown ORDER_STATUS_TYPE";
  }
}

}  // namespace Lumak2
