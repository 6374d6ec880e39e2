/*
 * Names securities direction and price-type codes with one comparison each, returning string
 * literals that callers may keep for the whole run.
 */
#include "common/security_names.h"

namespace Lumak2 {

using vexa::security::Direction;
using vexa::security::PriceType;

const char* SecurityDirectionName(Direction code) {
  return code == Direction::kBuy ? "BUY" : "SELL";
}

const char* SecurityPriceTypeName(PriceType code) {
  return code == PriceType::kAny ? "ANY" : "LIMIT";
}

}  // namespace Lumak2
