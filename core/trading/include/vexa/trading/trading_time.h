// Whether a moment lies inside an instrument's trading periods.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vexa/market/call_auction.h"
#include "vexa/records/md.h"

namespace vexa::trading {

// Whether `epoch_nano` (read as UTC+8 wall time) lies inside one of the
// periods; night periods may run past midnight ("25:00:00").
bool InTradingTime(const md::TradingTime& periods, int64_t epoch_nano);

// The trading periods of a session as seconds from local midnight, read once
// from their text, so that a quote's test is a few comparisons. Periods with
// fewer than two entries or a malformed time are left out.
class SessionClock {
 public:
  SessionClock() = default;
  // `auction`: the call auctions of the instrument's exchange, whose closing
  // call takes the end of the last day period.
  explicit SessionClock(const md::TradingTime& periods, const market::CallAuction& auction = {});
  // No period could be read: the instrument's sessions are unknown.
  bool empty() const { return periods_.empty(); }
  // As InTradingTime.
  bool Contains(int64_t epoch_nano) const;
  // The start (epoch ns) of the period holding `epoch_nano`; none outside
  // every period. Two moments lie in one session when their starts match.
  std::optional<int64_t> SessionStart(int64_t epoch_nano) const;
  // The closing call holding `epoch_nano` (epoch ns), when the
  // instrument's exchange has one; none at any other time. Inside it the
  // market takes orders but trades nothing until its end.
  struct Window {
    int64_t begin = 0;
    int64_t end = 0;
  };
  std::optional<Window> ClosingCallAt(int64_t epoch_nano) const;

 private:
  std::vector<std::pair<int, int>> periods_;         // begin, end
  std::optional<std::pair<int, int>> closing_call_;  // begin, end
};

// Whether `quote` is one of the session that started at `session` (none: the
// market is closed), the quote orders can meet: at the first instants of a
// session the quote may still be the last one of the session before (its
// close), which no one can trade at any more.
bool QuoteOfSession(const md::Instrument& quote, std::optional<int64_t> session);

}  // namespace vexa::trading
