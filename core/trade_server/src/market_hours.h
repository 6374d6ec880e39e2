// Whether the securities books may match an instrument's quote now: the
// desk's clock inside one of the instrument's sessions, that session opening
// on a trading day of the exchange calendar, and the quote itself from that
// same session. Until the first quote of a session is in the store, the
// store still shows the last one of the session before (the close of the
// day before, the last tick before the lunch break): orders do not meet it.
// The periods of each symbol are read from their text once per description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vexa/market/trading_calendar.h"
#include "vexa/records/md.h"
#include "vexa/trading/trading_time.h"

namespace vexa::trade_server {

class MarketHours {
 public:
  explicit MarketHours(std::shared_ptr<const market::TradingCalendar> calendar)
      : calendar_(std::move(calendar)) {}

  // True when the quote `ins` of `symbol` may be traded against at `now`.
  bool Trades(const std::string& symbol, const md::Instrument& ins, int64_t now);
  // The end of the closing call `now` lies in, when the quote `ins` of
  // `symbol` may be traded against (Trades) and its exchange has one: the
  // market takes orders then but trades nothing until that end.
  std::optional<int64_t> ClosingCallEnd(const std::string& symbol, const md::Instrument& ins,
                                        int64_t now);
  // True when `now` lies inside one of the sessions of `symbol` (described
  // by `ins`) on a trading day, whatever the quote shows.
  bool Open(const std::string& symbol, const md::Instrument& ins, int64_t now);
  // The end of the trading day `now` belongs to: 15:30 local time, when
  // every exchange has closed, of that day or, from then on or on a day
  // without trading, of the next trading day.
  int64_t TradingDayEnd(int64_t now) const;
  // The trading day (local day number) a securities time belongs to: that
  // of the day end that follows it. An order after 15:30 is the next
  // trading day's.
  int32_t TradingDayOf(int64_t time) const;

 private:
  struct Clock {
    // The description `clock` was read from: a new one is read anew.
    std::shared_ptr<const md::InstrumentInfo> info;
    trading::SessionClock clock;
  };
  const trading::SessionClock& ClockOf(const std::string& symbol, const md::Instrument& ins);
  // The start of the session holding `now` when it opens on a trading day.
  std::optional<int64_t> SessionAt(const std::string& symbol, const md::Instrument& ins,
                                   int64_t now);

  std::shared_ptr<const market::TradingCalendar> calendar_;
  std::unordered_map<std::string, Clock> clocks_;
};

}  // namespace vexa::trade_server
