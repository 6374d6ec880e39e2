#include "vexa/status_feed/trade_phase.h"

#include <gtest/gtest.h>

#include <string>

#include "vexa/base/civil_date.h"

namespace vexa::status_feed {
namespace {

// Beijing time of a date and clock, as epoch nanoseconds.
int64_t At(const char* date, int hour, int minute) {
  int64_t day = *ParseIsoDate(date);
  return ((day * 86400) + hour * 3600 + minute * 60 - 8 * 3600) * 1000000000LL;
}

md::TradingTime DayOnly() {
  return {{{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}}, {}};
}

md::TradingTime WithNight() {
  md::TradingTime periods = DayOnly();
  periods.night = {{"21:00:00", "25:00:00"}};
  return periods;
}

struct PhaseCase {
  const char* what;
  bool night;
  const char* date;
  int hour;
  int minute;
  TradePhase phase;
};

// 2025-06-11 is a Wednesday, 2025-06-13 a Friday, 2025-06-14 a Saturday.
const PhaseCase kCases[] = {
    {"in the morning", false, "2025-06-11", 10, 0, TradePhase::kContinuous},
    {"morning break", false, "2025-06-11", 10, 20, TradePhase::kNoTrading},
    {"lunch", false, "2025-06-11", 12, 0, TradePhase::kNoTrading},
    {"after the close", false, "2025-06-11", 15, 0, TradePhase::kNoTrading},
    {"auction entry before a day open", false, "2025-06-11", 8, 56, TradePhase::kAuctionOrdering},
    {"auction matching minute", false, "2025-06-11", 8, 59, TradePhase::kNoTrading},
    {"long before the open", false, "2025-06-11", 8, 30, TradePhase::kNoTrading},
    {"weekend", false, "2025-06-14", 10, 0, TradePhase::kNoTrading},
    {"weekend auction time", false, "2025-06-14", 8, 56, TradePhase::kNoTrading},
    {"night session", true, "2025-06-11", 22, 0, TradePhase::kContinuous},
    {"night past midnight", true, "2025-06-12", 0, 30, TradePhase::kContinuous},
    {"after the night", true, "2025-06-12", 1, 0, TradePhase::kNoTrading},
    {"auction before the night", true, "2025-06-11", 20, 56, TradePhase::kAuctionOrdering},
    {"no auction before a day after a night", true, "2025-06-12", 8, 56, TradePhase::kNoTrading},
    {"Friday night", true, "2025-06-13", 21, 30, TradePhase::kContinuous},
    {"Saturday early morning ends Friday's night", true, "2025-06-14", 0, 30,
     TradePhase::kContinuous},
    {"Saturday night", true, "2025-06-14", 21, 30, TradePhase::kNoTrading},
    {"night without night periods", false, "2025-06-11", 22, 0, TradePhase::kNoTrading},
};

TEST(TradePhase, FollowsPeriodsAndCalendar) {
  const market::TradingCalendar calendar;
  for (const PhaseCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PhaseAt(c.night ? WithNight() : DayOnly(), calendar, At(c.date, c.hour, c.minute)),
              c.phase);
  }
}

TEST(TradePhase, NoTradingFromTheExpiryOn) {
  const market::TradingCalendar calendar;
  // The last trading day ends at 15:00 on Wednesday 2025-06-11.
  const ContractHours hours{WithNight(), At("2025-06-11", 15, 0)};
  const struct {
    const char* date;
    int hour;
    int minute;
    TradePhase phase;
  } cases[] = {
      {"2025-06-11", 14, 59, TradePhase::kContinuous},
      {"2025-06-11", 15, 0, TradePhase::kNoTrading},
      {"2025-06-11", 20, 56, TradePhase::kNoTrading},
      {"2025-06-11", 22, 0, TradePhase::kNoTrading},
      {"2025-06-12", 10, 0, TradePhase::kNoTrading},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute));
    EXPECT_EQ(PhaseAt(hours, calendar, At(c.date, c.hour, c.minute)), c.phase);
  }
  // Without a known expiry the periods alone decide.
  EXPECT_EQ(PhaseAt(ContractHours{WithNight(), 0}, calendar, At("2025-06-12", 10, 0)),
            TradePhase::kContinuous);
}

TEST(TradePhase, NoTradingBeforeTheListing) {
  const market::TradingCalendar calendar;
  // The first trading day opens with the night session of Wednesday 2025-06-11.
  const ContractHours hours{WithNight(), 0, At("2025-06-11", 21, 0)};
  const struct {
    const char* date;
    int hour;
    int minute;
    TradePhase phase;
  } cases[] = {
      {"2025-06-11", 10, 0, TradePhase::kNoTrading},
      {"2025-06-11", 20, 56, TradePhase::kNoTrading},
      {"2025-06-11", 21, 0, TradePhase::kContinuous},
      {"2025-06-12", 10, 0, TradePhase::kContinuous},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute));
    EXPECT_EQ(PhaseAt(hours, calendar, At(c.date, c.hour, c.minute)), c.phase);
  }
}

TEST(TradePhase, WordsOfThePhases) {
  EXPECT_EQ(PhaseWord(TradePhase::kAuctionOrdering), "AUCTIONORDERING");
  EXPECT_EQ(PhaseWord(TradePhase::kContinuous), "CONTINOUS");
  EXPECT_EQ(PhaseWord(TradePhase::kNoTrading), "NOTRADING");
}

}  // namespace
}  // namespace vexa::status_feed
