#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "instrument_records.h"
#include "vexa/base/time.h"

namespace md_test {
namespace {

// The quote record's exchange time is the full local text of the tick's
// time, whichever tick of a minute comes first and in whatever order: from
// a maker of its own, and from one maker that keeps its text from tick to
// tick across minutes, days and the epoch.
TEST(QuoteRecordTest, ExchangeTimeIsTheLocalTextOfEveryTick) {
  const int64_t minute = 1749607200LL * vexa::kNanoPerSecond;  // 2025-06-11 10:00 local
  const int64_t times[] = {
      minute,
      minute + 500'000'000,
      minute + 59 * vexa::kNanoPerSecond + 500'000'000,
      minute + 60 * vexa::kNanoPerSecond,
      minute + 1'234'567'000,
      minute - 1'000,  // back into the minute before
      minute + 61 * vexa::kNanoPerSecond + 999'999'000,
      -1'500'000'000,  // before 1970: minutes counted downwards
      -60 * vexa::kNanoPerSecond,
      minute + 24 * 3600 * vexa::kNanoPerSecond,
      minute + (14 * 3600 - 60) * vexa::kNanoPerSecond,  // 23:59 local
      minute + 14 * 3600 * vexa::kNanoPerSecond,         // the next minute: a new day
      minute + 120 * vexa::kNanoPerSecond,               // back to the first day
  };
  vexa::market::Contract contract;
  contract.symbol = "DCE.m2509";
  vexa::exchange::QuoteRecordMaker kept(contract, nullptr);
  for (const int64_t at : times) {
    vexa::market::QuoteData quote;
    quote.datetime = at;
    const std::string expected = vexa::FormatLocalMicros(at, vexa::kLocalUtcOffsetHours);
    EXPECT_EQ(vexa::exchange::MakeQuoteRecord(contract, nullptr, quote, at)->exchange_time,
              expected)
        << at;
    EXPECT_EQ(kept.Make(quote, false)->exchange_time, expected) << at;
  }
}

}  // namespace
}  // namespace md_test
