#include "vexa/status_feed/trade_phase.h"

#include <optional>
#include <vector>

#include "vexa/civil_date.h"

namespace vexa::status_feed {
namespace {

constexpr int64_t kNanoPerSecond = 1000000000;
constexpr int64_t kBeijingOffset = 8 * 3600;
constexpr int kDaySeconds = 86400;
constexpr int kAuctionEntryBefore = 5 * 60;
constexpr int kAuctionMatchBefore = 60;

using Periods = std::vector<std::vector<std::string>>;

std::optional<std::pair<int, int>> Bounds(const std::vector<std::string>& period) {
  if (period.size() < 2) return std::nullopt;
  auto begin = md::sim::ParseClockTime(period[0]);
  auto end = md::sim::ParseClockTime(period[1]);
  if (!begin || !end) return std::nullopt;
  return std::make_pair(*begin, *end);
}

bool InPeriods(const Periods& periods, int second) {
  for (const auto& period : periods) {
    auto bounds = Bounds(period);
    if (!bounds) continue;
    auto [begin, end] = *bounds;
    // A night period past midnight ends after 24:00:00.
    if ((second >= begin && second < end) ||
        (second + kDaySeconds >= begin && second + kDaySeconds < end)) {
      return true;
    }
  }
  return false;
}

bool InAuctionEntry(const Periods& periods, int second) {
  if (periods.empty()) return false;
  auto bounds = Bounds(periods.front());
  if (!bounds) return false;
  int until_open = ((bounds->first - second) % kDaySeconds + kDaySeconds) % kDaySeconds;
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

TradePhase PhaseAt(const md::TradingTime& periods, int64_t epoch_nano) {
  int64_t local = (epoch_nano / kNanoPerSecond + kBeijingOffset) % kDaySeconds;
  int second = static_cast<int>(local < 0 ? local + kDaySeconds : local);
  if (InPeriods(periods.day, second) || InPeriods(periods.night, second)) {
    return TradePhase::kContinuous;
  }
  if (InAuctionEntry(periods.day, second) || InAuctionEntry(periods.night, second)) {
    return TradePhase::kAuctionOrdering;
  }
  return TradePhase::kNoTrading;
}

}  // namespace vexa::status_feed
