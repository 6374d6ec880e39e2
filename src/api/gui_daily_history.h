// The web GUI's account at the end of every settled trading day of a
// backtest, read from the engine's account history: the figures the daily
// account log prints, for the GUI's equity curve.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "web_gui/gui_state_document.h"

namespace vexa::history {
class AccountHisService;
}  // namespace vexa::history

namespace vexa::md {
class BackTestService;
}  // namespace vexa::md

namespace Lumak2 {

class GuiDailyHistory {
 public:
  explicit GuiDailyHistory(std::string account_key) : account_key_(std::move(account_key)) {}

  // Reads the days settled since the last call.
  void Update(const vexa::history::AccountHisService& history,
              const vexa::md::BackTestService& clock);

  const std::vector<web::GuiDaySnapshot>& Days() const { return days_; }

 private:
  std::string account_key_;
  // The stamp of the last day read; history stamps only grow.
  int64_t last_stamp_ = std::numeric_limits<int64_t>::min();
  std::vector<web::GuiDaySnapshot> days_;
};

}  // namespace Lumak2
