// The trading phase of a contract at a moment of the engine clock, from the
// trading periods of its catalogue entry (Beijing time).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "vexa/market/call_auction.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/records/md.h"

namespace vexa::status_feed {

enum class TradePhase {
  kAuctionOrdering,  // call-auction order entry before a session opens
  kContinuous,       // inside a trading period
  kNoTrading,        // any other time
};

// The calendar phases are read against: `calendar`, or when it is null one
// of weekends and the fixed holidays only.
std::shared_ptr<const market::TradingCalendar> PhaseCalendar(
    std::shared_ptr<const market::TradingCalendar> calendar);

// The status word of a phase: "AUCTIONORDERING", "CONTINOUS", "NOTRADING".
std::string_view PhaseWord(TradePhase phase);

// Day periods trade on trading days; night periods on the evening of a
// trading day whose next trading day has a night session (past midnight
// into the next date). Order entry of the opening call auction runs in the
// window `auction` gives before the first period of the session that opens
// the trading day (the night session when there is one); the time from
// there to the open is the auction's matching. A closing call takes the
// last seconds of the day session that `auction` gives.
TradePhase PhaseAt(const md::TradingTime& periods, const market::TradingCalendar& calendar,
                   int64_t epoch_nano, const market::CallAuction& auction = {});

// The trading periods of a contract and the bounds of its trading life.
struct ContractHours {
  md::TradingTime periods;
  int64_t expire_datetime = 0;    // epoch nanoseconds; 0: none known
  int64_t list_datetime = 0;      // the start of its first trading day; 0: none known
  market::CallAuction auction{};  // its exchange's call auctions
};

// The phase of the periods from the contract's first trading day (the call
// auction before its first session included) until it expires; no trading
// before and after.
TradePhase PhaseAt(const ContractHours& hours, const market::TradingCalendar& calendar,
                   int64_t epoch_nano);

// The first instant after `epoch_nano` at which the phase of `hours` may
// change, whatever the calendar: PhaseAt holds its value until then.
int64_t NextPhaseChange(const ContractHours& hours, int64_t epoch_nano);

}  // namespace vexa::status_feed
