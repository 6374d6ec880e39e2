// The first trading-unit service: it records every deletion request and
// keeps no unit data yet.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vexa/lkapi.h"

namespace vexa::engine {

class TradingUnitRecorder final : public TradingUnitService {
 public:
  void DeleteUnit(const std::string& account_key, int32_t unit) override {
    deletions_.emplace_back(account_key, unit);
  }
  const std::vector<std::pair<std::string, int32_t>>& Deletions() const { return deletions_; }

 private:
  std::vector<std::pair<std::string, int32_t>> deletions_;
};

}  // namespace vexa::engine
