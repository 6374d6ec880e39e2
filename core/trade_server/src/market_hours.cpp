#include "market_hours.h"

#include <optional>

#include "vexa/base/civil_date.h"

namespace vexa::trade_server {

bool MarketHours::Trades(const std::string& symbol, const md::Instrument& ins, int64_t now) {
  const trading::SessionClock& clock = ClockOf(symbol, ins);
  const std::optional<int64_t> session = clock.SessionStart(now);
  if (!session || !calendar_->IsTradingDay(LocalDayOf(*session))) return false;
  return clock.SessionStart(ins.datetime) == session;
}

const trading::SessionClock& MarketHours::ClockOf(const std::string& symbol,
                                                  const md::Instrument& ins) {
  auto [it, added] = clocks_.try_emplace(symbol);
  Clock& slot = it->second;
  if (added || slot.info != ins.info) {
    slot.info = ins.info;
    slot.clock = trading::SessionClock(ins.TradingTime());
  }
  return slot.clock;
}

}  // namespace vexa::trade_server
