/*
 * Answers session questions per symbol from a cached SessionClock, rebuilt when the instrument's
 * description changes, and checks each session's start against the trading calendar.
 */
#include "market_hours.h"

#include <optional>

#include "vexa/base/civil_date.h"

namespace vexa::trade_server {

bool MarketHours::Trades(const std::string& symbol, const md::Instrument& ins, int64_t now) {
  const std::optional<int64_t> session = SessionAt(symbol, ins, now);
  // The quote counts only if its own datetime falls in the same session as now, so a quote from
  // before a break or from an earlier day fails.
  return session && ClockOf(symbol, ins).SessionStart(ins.datetime) == session;
}

std::optional<int64_t> MarketHours::ClosingCallEnd(const std::string& symbol,
                                                   const md::Instrument& ins, int64_t now) {
  if (!Trades(symbol, ins, now)) return std::nullopt;
  const std::optional<trading::SessionClock::Window> call = ClockOf(symbol, ins).ClosingCallAt(now);
  return call ? std::optional<int64_t>(call->end) : std::nullopt;
}

bool MarketHours::Open(const std::string& symbol, const md::Instrument& ins, int64_t now) {
  return SessionAt(symbol, ins, now).has_value();
}

int64_t MarketHours::TradingDayEnd(int64_t now) const {
  int32_t day = LocalDayOf(now);
  // At or past the day-end offset the day rolls over. A Friday time after it moves to Saturday,
  // which OnOrAfter carries to the calendar's next trading day.
  if (now >= LocalMidnight(day) + kTradingDayEndOffset) ++day;
  return LocalMidnight(calendar_->OnOrAfter(day)) + kTradingDayEndOffset;
}

int32_t MarketHours::TradingDayOf(int64_t time) const {
  return LocalDayOf(TradingDayEnd(time));
}

std::optional<int64_t> MarketHours::SessionAt(const std::string& symbol, const md::Instrument& ins,
                                              int64_t now) {
  const std::optional<int64_t> session = ClockOf(symbol, ins).SessionStart(now);
  if (!session || !calendar_->IsTradingDay(LocalDayOf(*session))) return std::nullopt;
  return session;
}

const trading::SessionClock& MarketHours::ClockOf(const std::string& symbol,
                                                  const md::Instrument& ins) {
  auto [it, added] = clocks_.try_emplace(symbol);
  Clock& slot = it->second;
  // Compares the shared pointers, not the descriptions' contents, so only a new description object
  // causes a reread.
  if (added || slot.info != ins.info) {
    slot.info = ins.info;
    slot.clock =
        trading::SessionClock(ins.TradingTime(), market::CallAuctionOf(ins.Info().exchange_id));
  }
  return slot.clock;
}

}  // namespace vexa::trade_server
