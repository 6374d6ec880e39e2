#include "vexa/status_feed/trade_phase.h"

#include <optional>
#include <utility>
#include <vector>

#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/market/call_auction.h"
#include "vexa/market/contract_life.h"

namespace vexa::status_feed {
namespace {

using market::CallAuction;

using Periods = std::vector<std::vector<std::string>>;

std::optional<std::pair<int, int>> Bounds(const std::vector<std::string>& period) {
  if (period.size() < 2) return std::nullopt;
  auto begin = ParseClockTime(period[0]);
  auto end = ParseClockTime(period[1]);
  if (!begin || !end) return std::nullopt;
  return std::make_pair(*begin, *end);
}

// The local date (days since 1970-01-01) and second of the day.
std::pair<int32_t, int> LocalTime(int64_t epoch_nano) {
  return {LocalDayOf(epoch_nano), LocalSecondOfDay(epoch_nano)};
}

bool NightOpens(const market::TradingCalendar& calendar, int32_t evening) {
  return calendar.IsTradingDay(evening) &&
         calendar.HasNightSession(calendar.NextTradingDay(evening));
}

// The evening date whose period holds `second` of `day`, if any.
std::optional<int32_t> NightEvening(const Periods& night, int32_t day, int second) {
  for (const auto& period : night) {
    auto bounds = Bounds(period);
    if (!bounds) continue;
    auto [begin, end] = *bounds;
    if (second >= begin && second < end) return day;
    if (second + kSecondsPerDay >= begin && second + kSecondsPerDay < end) return day - 1;
  }
  return std::nullopt;
}

bool InDayPeriods(const Periods& periods, int second) {
  for (const auto& period : periods) {
    auto bounds = Bounds(period);
    if (bounds && second >= bounds->first && second < bounds->second) return true;
  }
  return false;
}

bool InAuctionEntry(const Periods& periods, const CallAuction& auction, int second) {
  if (periods.empty()) return false;
  auto bounds = Bounds(periods.front());
  if (!bounds) return false;
  int until_open = bounds->first - second;
  return until_open > auction.match_before && until_open <= auction.entry_before;
}

// Whether `second` lies in the closing call at the end of the day session.
bool InClosingCall(const Periods& day, const CallAuction& auction, int second) {
  if (day.empty()) return false;
  auto bounds = Bounds(day.back());
  if (!bounds) return false;
  const auto call = market::ClosingCallSeconds(auction, bounds->second);
  return call && second >= call->first && second < call->second;
}

// The instant order entry begins for the session that opens `trading_day`
// (its night session when there is one, on the previous trading day's
// evening); 0 for periods without an opening.
int64_t TradingDayOpening(const md::TradingTime& periods, const CallAuction& auction,
                          const market::TradingCalendar& calendar, int32_t trading_day) {
  const bool night = periods.HasNight() && calendar.HasNightSession(trading_day);
  const Periods& opening = night ? periods.night : periods.day;
  if (opening.empty()) return 0;
  auto bounds = Bounds(opening.front());
  if (!bounds) return 0;
  const int32_t date = night ? calendar.PrevTradingDay(trading_day) : trading_day;
  return LocalMidnight(date) + (bounds->first - auction.entry_before) * kNanoPerSecond;
}

// The trading day `epoch_nano` belongs to: the last one whose opening call
// auction has begun by then.
int32_t TradingDayOf(const md::TradingTime& periods, const CallAuction& auction,
                     const market::TradingCalendar& calendar, int64_t epoch_nano) {
  const int32_t today = calendar.OnOrAfter(LocalDayOf(epoch_nano));
  const int32_t next = calendar.NextTradingDay(today);
  if (TradingDayOpening(periods, auction, calendar, next) <= epoch_nano) return next;
  if (TradingDayOpening(periods, auction, calendar, today) <= epoch_nano) return today;
  return calendar.PrevTradingDay(today);
}

}  // namespace

std::shared_ptr<const market::TradingCalendar> PhaseCalendar(
    std::shared_ptr<const market::TradingCalendar> calendar) {
  return calendar ? std::move(calendar) : std::make_shared<const market::TradingCalendar>();
}

std::string_view PhaseWord(TradePhase phase) {
  switch (phase) {
    case TradePhase::kAuctionOrdering:
      return "AUCTIONORDERING";
    case TradePhase::kContinuous:
      return "CONTINOUS";
    case TradePhase::kNoTrading:
      break;
  }
  return "NOTRADING";
}

TradePhase PhaseAt(const md::TradingTime& periods, const market::TradingCalendar& calendar,
                   int64_t epoch_nano, const CallAuction& auction) {
  auto [day, second] = LocalTime(epoch_nano);
  const bool trading_day = calendar.IsTradingDay(day);
  if (trading_day && InDayPeriods(periods.day, second)) {
    return InClosingCall(periods.day, auction, second) ? TradePhase::kAuctionOrdering
                                                       : TradePhase::kContinuous;
  }
  if (auto evening = NightEvening(periods.night, day, second)) {
    if (NightOpens(calendar, *evening)) return TradePhase::kContinuous;
  }
  const bool night_tonight = periods.HasNight() && NightOpens(calendar, day);
  if (night_tonight && InAuctionEntry(periods.night, auction, second)) {
    return TradePhase::kAuctionOrdering;
  }
  // The day session opens the trading day when no night session did.
  const bool night_before = periods.HasNight() && calendar.HasNightSession(day);
  if (trading_day && !night_before && InAuctionEntry(periods.day, auction, second)) {
    return TradePhase::kAuctionOrdering;
  }
  return TradePhase::kNoTrading;
}

TradePhase PhaseAt(const ContractHours& hours, const market::TradingCalendar& calendar,
                   int64_t epoch_nano) {
  if (market::ExpiryReached(hours.expire_datetime, epoch_nano)) return TradePhase::kNoTrading;
  // The call auction before the first session already belongs to the
  // listing's trading day.
  if (epoch_nano < hours.list_datetime &&
      TradingDayOf(hours.periods, hours.auction, calendar, epoch_nano) <
          TradingDayOf(hours.periods, hours.auction, calendar, hours.list_datetime)) {
    return TradePhase::kNoTrading;
  }
  return PhaseAt(hours.periods, calendar, epoch_nano, hours.auction);
}

int64_t NextPhaseChange(const ContractHours& hours, int64_t epoch_nano) {
  const int second = LocalSecondOfDay(epoch_nano);
  // The calendar, and with it every phase, may change at midnight.
  int64_t next = kSecondsPerDay;
  const auto consider = [&](int64_t boundary) {
    // A night period's clock runs past midnight ("25:00:00"); an auction
    // may begin before it.
    for (int64_t candidate : {boundary - kSecondsPerDay, boundary, boundary + kSecondsPerDay}) {
      if (candidate > second && candidate < next) next = candidate;
    }
  };
  for (const Periods* periods : {&hours.periods.day, &hours.periods.night}) {
    for (const auto& period : *periods) {
      if (auto bounds = Bounds(period)) {
        consider(bounds->first);
        consider(bounds->second);
      }
    }
    if (periods->empty()) continue;
    if (auto first = Bounds(periods->front())) {
      consider(first->first - hours.auction.entry_before);
      consider(first->first - hours.auction.match_before);
    }
    if (auto last = Bounds(periods->back())) consider(last->second - hours.auction.closing_before);
  }
  int64_t change = LocalMidnight(LocalDayOf(epoch_nano)) + next * kNanoPerSecond;
  for (int64_t bound : {hours.expire_datetime, hours.list_datetime}) {
    if (bound > epoch_nano && bound < change) change = bound;
  }
  return change;
}

}  // namespace vexa::status_feed
