// The engine's trading-unit service: the accounts keep their trading units
// themselves, so a deletion asks nothing of the engine yet.
#pragma once

#include <cstdint>
#include <string>

#include "vexa/engine/lkapi.h"

namespace vexa::engine {

class EngineTradingUnits final : public TradingUnitService {
 public:
  void DeleteUnit(const std::string& /*account_key*/, int32_t /*unit*/) override {}
};

}  // namespace vexa::engine
