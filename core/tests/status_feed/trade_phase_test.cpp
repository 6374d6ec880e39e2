/*
 * Tests the trading-phase functions against fixed trading hours. PhaseAt gives the phase at an
 * instant from a contract's periods, a trading calendar and the contract's expiry, listing and
 * call-auction settings. NextPhaseChange gives the next instant at which that phase may change.
 * Instants are built from a local date and clock and converted to epoch nanoseconds. Tables cover
 * day and night sessions, weekends, contract life and stock-exchange call auctions, and a final
 * sweep checks that the two functions agree minute by minute.
 */
#include "vexa/status_feed/trade_phase.h"

#include <gtest/gtest.h>

#include <string>

#include "vexa/base/civil_date.h"

namespace vexa::status_feed {
namespace {

// Beijing time of a date and clock, as epoch nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;

// Turns the day number into seconds, adds the clock and subtracts 8 hours for UTC+8, so local
// midnight is 16:00 UTC of the day before.
int64_t At(const char* date, int hour, int minute) {
  int64_t day = *ParseIsoDate(date);
  return ((day * 86400) + hour * 3600 + minute * 60 - 8 * 3600) * 1000000000LL;
}

// Three day periods, with a break and a lunch between them, and no night periods.
md::TradingTime DayOnly() {
  return {{{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}}, {}};
}

md::TradingTime WithNight() {
  md::TradingTime periods = DayOnly();
  // A night period ending at "25:00:00" runs past midnight to 01:00 of the next calendar day, as
  // the cases at 00:30 and 01:00 show.
  periods.night = {{"21:00:00", "25:00:00"}};
  return periods;
}

// One instant and the phase expected there; night picks WithNight over DayOnly.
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

// The table shows call-auction entry before a session open (08:56 or 20:56) and a matching minute
// at :59 with no trading. There is no morning auction when a night session came before it.
TEST(TradePhase, FollowsPeriodsAndCalendar) {
  // The weekend cases rely on this default calendar: Saturday 00:30 still ends Friday's night
  // session, while Saturday evening has none.
  const market::TradingCalendar calendar;
  for (const PhaseCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PhaseAt(c.night ? WithNight() : DayOnly(), calendar, At(c.date, c.hour, c.minute)),
              c.phase);
  }
}

// Contracts with bounds to their trading life. The last trading day of the
// expiring one ends at 15:00 on Wednesday 2025-06-11; the first trading day
// of the night-listed one opens with the night session of that evening, the
// day-only one's with the morning of Thursday 2025-06-12.
ContractHours Expiring() {
  // The expiry is the second field. The expiry instant itself already has no trading, and neither
  // does any auction or session after it.
  return {WithNight(), At("2025-06-11", 15, 0)};
}
ContractHours Unbounded() {
  return {WithNight(), 0};
}
ContractHours ListedAtNight() {
  // The listing is the third field; the expiry is 0 here, so no end bounds the contract.
  return {WithNight(), 0, At("2025-06-11", 21, 0)};
}
ContractHours ListedByDay() {
  return {DayOnly(), 0, At("2025-06-12", 9, 0)};
}

// hours is a function, so each case builds its own ContractHours.
struct LifeCase {
  const char* what;
  ContractHours (*hours)();
  const char* date;
  int hour;
  int minute;
  TradePhase phase;
};

// Before a listing, only the auction entry that opens the listing day accepts orders, and its
// matching minute still has no trading. For the day-only contract, the auction of the day before
// does not count.
const LifeCase kLifeCases[] = {
    {"before the expiry", Expiring, "2025-06-11", 14, 59, TradePhase::kContinuous},
    {"at the expiry", Expiring, "2025-06-11", 15, 0, TradePhase::kNoTrading},
    {"auction time after the expiry", Expiring, "2025-06-11", 20, 56, TradePhase::kNoTrading},
    {"night after the expiry", Expiring, "2025-06-11", 22, 0, TradePhase::kNoTrading},
    {"day after the expiry", Expiring, "2025-06-12", 10, 0, TradePhase::kNoTrading},
    {"no known expiry", Unbounded, "2025-06-12", 10, 0, TradePhase::kContinuous},
    {"night before the listing day", ListedAtNight, "2025-06-10", 21, 30, TradePhase::kNoTrading},
    {"day before the listing", ListedAtNight, "2025-06-11", 10, 0, TradePhase::kNoTrading},
    {"auction opening the listing day", ListedAtNight, "2025-06-11", 20, 56,
     TradePhase::kAuctionOrdering},
    {"auction matching before the listing", ListedAtNight, "2025-06-11", 20, 59,
     TradePhase::kNoTrading},
    {"first night session", ListedAtNight, "2025-06-11", 21, 0, TradePhase::kContinuous},
    {"first day session", ListedAtNight, "2025-06-12", 10, 0, TradePhase::kContinuous},
    {"day-only, day before the listing", ListedByDay, "2025-06-11", 10, 0, TradePhase::kNoTrading},
    {"day-only, auction entry before it", ListedByDay, "2025-06-11", 8, 56, TradePhase::kNoTrading},
    {"day-only, auction opening the listing day", ListedByDay, "2025-06-12", 8, 56,
     TradePhase::kAuctionOrdering},
    {"day-only, first session", ListedByDay, "2025-06-12", 9, 0, TradePhase::kContinuous},
};

TEST(TradePhase, NoTradingOutsideTheContractsLife) {
  const market::TradingCalendar calendar;
  for (const LifeCase& c : kLifeCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PhaseAt(c.hours(), calendar, At(c.date, c.hour, c.minute)), c.phase);
  }
}

// A fund or fund option of a stock exchange: morning 09:30-11:30, afternoon
// 13:00-15:00, with the stock exchanges' opening and closing calls.
ContractHours StockExchangeFund() {
  // An empty night list, no expiry, no listing, and the SSE call auction as the fourth field,
  // which a test may replace.
  return {{{{"09:30:00", "11:30:00"}, {"13:00:00", "15:00:00"}}, {}},
          0,
          0,
          market::CallAuctionOf("SSE")};
}

struct AuctionCase {
  const char* what;
  const char* exchange;
  int hour;
  int minute;
  int second;
  TradePhase phase;
};

// Wednesday 2025-06-11: the opening call 09:15-09:25, its matching until
// 09:30, the closing call 14:57-15:00; a futures exchange's index contract
// with the same hours calls 09:25-09:29 and trades to 15:00.
const AuctionCase kAuctionCases[] = {
    {"before the opening call", "SSE", 9, 14, 59, TradePhase::kNoTrading},
    {"opening call", "SSE", 9, 15, 0, TradePhase::kAuctionOrdering},
    {"end of the opening call", "SZSE", 9, 24, 59, TradePhase::kAuctionOrdering},
    {"opening call matching", "SSE", 9, 25, 0, TradePhase::kNoTrading},
    {"before the open", "SZSE", 9, 29, 59, TradePhase::kNoTrading},
    {"open", "SSE", 9, 30, 0, TradePhase::kContinuous},
    {"before the closing call", "SZSE", 14, 56, 59, TradePhase::kContinuous},
    {"closing call", "SSE", 14, 57, 0, TradePhase::kAuctionOrdering},
    {"end of the closing call", "SZSE", 14, 59, 59, TradePhase::kAuctionOrdering},
    {"close", "SSE", 15, 0, 0, TradePhase::kNoTrading},
    {"futures exchange at 09:15", "CFFEX", 9, 15, 0, TradePhase::kNoTrading},
    {"futures exchange's call", "CFFEX", 9, 25, 0, TradePhase::kAuctionOrdering},
    {"futures exchange's matching", "CFFEX", 9, 29, 0, TradePhase::kNoTrading},
    {"futures exchange at 14:57", "CFFEX", 14, 57, 0, TradePhase::kContinuous},
};

TEST(TradePhase, StockExchangesCallAuctionsOfTheirOwn) {
  const market::TradingCalendar calendar;
  for (const AuctionCase& c : kAuctionCases) {
    SCOPED_TRACE(c.what);
    ContractHours hours = StockExchangeFund();
    hours.auction = market::CallAuctionOf(c.exchange);
    // Seconds are added apart from At, which takes whole minutes, so the cases can probe the last
    // second before each boundary.
    EXPECT_EQ(PhaseAt(hours, calendar, At("2025-06-11", c.hour, c.minute) + c.second * kSecond),
              c.phase);
  }
}

// An instant, and the next phase boundary expected after it.
struct ChangeCase {
  const char* what;
  ContractHours (*hours)();
  const char* date;
  int hour;
  int minute;
  const char* change_date;
  int change_hour;
  int change_minute;
};

const ChangeCase kChangeCases[] = {
    {"inside a period", Unbounded, "2025-06-11", 10, 0, "2025-06-11", 10, 15},
    {"before the night auction", Unbounded, "2025-06-11", 15, 0, "2025-06-11", 20, 55},
    {"auction entry", Unbounded, "2025-06-11", 20, 55, "2025-06-11", 20, 59},
    {"auction matching", Unbounded, "2025-06-11", 20, 59, "2025-06-11", 21, 0},
    {"night until midnight", Unbounded, "2025-06-11", 21, 0, "2025-06-12", 0, 0},
    {"night past midnight", Unbounded, "2025-06-12", 0, 30, "2025-06-12", 1, 0},
    {"after the night", Unbounded, "2025-06-12", 1, 0, "2025-06-12", 8, 55},
    {"day-only after the close", ListedByDay, "2025-06-11", 15, 0, "2025-06-12", 0, 0},
    {"fund before its opening call", StockExchangeFund, "2025-06-11", 0, 0, "2025-06-11", 9, 15},
    {"fund's opening call", StockExchangeFund, "2025-06-11", 9, 15, "2025-06-11", 9, 25},
    {"fund's call matching", StockExchangeFund, "2025-06-11", 9, 25, "2025-06-11", 9, 30},
    {"fund's afternoon", StockExchangeFund, "2025-06-11", 13, 0, "2025-06-11", 14, 57},
    {"fund's closing call", StockExchangeFund, "2025-06-11", 14, 57, "2025-06-11", 15, 0},
    {"the expiry inside a period",
     [] {
       // An expiry inside a period ends it early: the change comes at 14:30, not at the period's
       // 15:00 end.
       return ContractHours{DayOnly(), At("2025-06-11", 14, 30)};
     },
     "2025-06-11", 14, 0, "2025-06-11", 14, 30},
    {"the listing",
     [] {
       // A listing inside the morning period gives a change at 09:07 rather than at a period edge.
       return ContractHours{DayOnly(), 0, At("2025-06-11", 9, 7)};
     },
     "2025-06-11", 9, 0, "2025-06-11", 9, 7},
};

// NextPhaseChange takes no calendar, so it gives boundaries of the clock alone. From 01:00 it
// returns 08:55 even though a day open after a night has no auction, and from a day-only close it
// returns midnight. A boundary is where the phase may change, not where it must.
TEST(TradePhase, NextChangeIsTheNextBoundary) {
  for (const ChangeCase& c : kChangeCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NextPhaseChange(c.hours(), At(c.date, c.hour, c.minute)),
              At(c.change_date, c.change_hour, c.change_minute));
  }
}

TEST(TradePhase, PhaseHoldsUntilItsNextChange) {
  // Minute by minute over a week, holidays aside: the phase never changes
  // before the instant NextPhaseChange gave.
  const market::TradingCalendar calendar;
  constexpr int64_t kMinute = 60'000'000'000;
  // The four sets of hours cover an expiry, both kinds of listing and the stock-exchange auctions.
  for (auto hours : {Expiring, ListedAtNight, ListedByDay, StockExchangeFund}) {
    const ContractHours h = hours();
    int64_t until = 0;
    // Overwritten at the first minute, since until starts at 0.
    TradePhase held = TradePhase::kNoTrading;
    for (int64_t t = At("2025-06-09", 0, 0); t < At("2025-06-16", 0, 0); t += kMinute) {
      const TradePhase phase = PhaseAt(h, calendar, t);
      // A new bound is fetched only once t reaches the last one. Until then, every minute must
      // show the phase seen when that bound was fetched.
      if (t >= until) {
        until = NextPhaseChange(h, t);
        // The bound must lie strictly ahead, or the sweep would fetch a new one every minute and
        // check nothing.
        ASSERT_GT(until, t);
        held = phase;
      }
      ASSERT_EQ(phase, held) << "at minute " << (t - At("2025-06-09", 0, 0)) / kMinute;
    }
  }
}

// The words are compared exactly; the status service test expects the same words in its messages.
TEST(TradePhase, WordsOfThePhases) {
  EXPECT_EQ(PhaseWord(TradePhase::kAuctionOrdering), "AUCTIONORDERING");
  EXPECT_EQ(PhaseWord(TradePhase::kContinuous), "CONTINOUS");
  EXPECT_EQ(PhaseWord(TradePhase::kNoTrading), "NOTRADING");
}

}  // namespace
}  // namespace vexa::status_feed
