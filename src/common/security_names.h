// Names of the securities records' codes. Securities codes are named by
// fixed rules, not by the futures tables: any code but the one a rule names
// falls into the other name.
#pragma once

#include "vexa/records/security.h"

namespace Lumak2 {

// "BUY" or "SELL".
const char* SecurityDirectionName(vexa::security::Direction code);
// "ANY" or "LIMIT".
const char* SecurityPriceTypeName(vexa::security::PriceType code);

}  // namespace Lumak2
