#include "vexa/status_feed/trade_phase.h"

#include <optional>
#include <utility>
#include <vector>

#include "vexa/base/civil_date.h"

namespace vexa::status_feed {
namespace {

constexpr int kAuctionEntryBefore = 5 * 60;
constexpr int kAuctionMatchBefore = 60;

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

bool InAuctionEntry(const Periods& periods, int second) {
  if (periods.empty()) return false;
  auto bounds = Bounds(periods.front());
  if (!bounds) return false;
  int until_open = bounds->first - second;
  return until_open > kAuctionMatchBefore && until_open <= kAuctionEntryBefore;
}

}  // namespace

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
                   int64_t epoch_nano) {
  auto [day, second] = LocalTime(epoch_nano);
  const bool trading_day = calendar.IsTradingDay(day);
  if (trading_day && InDayPeriods(periods.day, second)) return TradePhase::kContinuous;
  if (auto evening = NightEvening(periods.night, day, second)) {
    if (NightOpens(calendar, *evening)) return TradePhase::kContinuous;
  }
  const bool night_tonight = periods.HasNight() && NightOpens(calendar, day);
  if (night_tonight && InAuctionEntry(periods.night, second)) {
    return TradePhase::kAuctionOrdering;
  }
  // The day session opens the trading day when no night session did.
  const bool night_before = periods.HasNight() && calendar.HasNightSession(day);
  if (trading_day && !night_before && InAuctionEntry(periods.day, second)) {
    return TradePhase::kAuctionOrdering;
  }
  return TradePhase::kNoTrading;
}

TradePhase PhaseAt(const ContractHours& hours, const market::TradingCalendar& calendar,
                   int64_t epoch_nano) {
  if (hours.expire_datetime > 0 && epoch_nano >= hours.expire_datetime) {
    return TradePhase::kNoTrading;
  }
  if (epoch_nano < hours.list_datetime) return TradePhase::kNoTrading;
  return PhaseAt(hours.periods, calendar, epoch_nano);
}

}  // namespace vexa::status_feed
