// A main contract over recorded data rolls among the recorded contracts of
// its product by their own open interest, at the settlement before each
// trading day, forward only; its rows are each day's of that day's main
// contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "market_fixture.h"
#include "vexa/market/recorded_main.h"

namespace md_test {
namespace {

using recorded::MainRoll;
using recorded::RecordedData;

constexpr const char* kNear = "SHFE.rb2601";
constexpr const char* kFar = "SHFE.rb2605";
// Monday to Wednesday before the exchange's clock.
const int32_t kDays[] = {DaysFromCivil(2025, 12, 1), DaysFromCivil(2025, 12, 2),
                         DaysFromCivil(2025, 12, 3)};

// Per recorded day (0 when the contract has no rows that day): the open
// interest its first bar opens with and its last bar closes with.
struct Interest {
  int64_t open = 0;
  int64_t close = 0;
};

// Three one-minute bars a recorded day, 09:00 to 09:02, closing at
// `price` + the day + the minute; the open interest goes from the day's
// open to its close over them.
std::vector<Bar> BarsOf(double price, const std::vector<Interest>& days) {
  std::vector<Bar> bars;
  for (size_t d = 0; d < days.size(); ++d) {
    if (days[d].open == 0) continue;
    for (int m = 0; m < 3; ++m) {
      const double close = price + 10 * static_cast<double>(d) + m;
      const int64_t start = LocalMidnight(kDays[d]) + (9 * 60 + m) * kNanoPerMinute;
      bars.push_back({start, close, close + 1, close - 1, close, 10, m == 0 ? days[d].open : 0,
                      m == 2 ? days[d].close : 0});
      if (m > 0) bars.back().open_oi = bars[bars.size() - 2].close_oi;
      if (m == 1) bars.back().close_oi = days[d].open;
    }
  }
  return bars;
}

struct Case {
  const char* name;
  std::vector<Interest> near, far;
  MainRoll roll;
};

TEST(RecordedMain, RollsByTheRecordedOpenInterestForwardOnly) {
  const Catalogue& cat = Exchange().catalogue();
  const int32_t product = cat.at(Index("MAIN@SHFE.rb")).product;
  const std::string near = kNear, far = kFar;
  const Case cases[] = {
      // The far month passes the near one at Tuesday's settlement: it is
      // main from Wednesday on.
      {"crossing",
       {{900, 1000}, {1000, 1000}, {1000, 1000}},
       {{400, 500}, {500, 1500}, {1500, 1600}},
       {{kDays[0], near}, {kDays[2], far}}},
      // A tie keeps the earlier month.
      {"tie",
       {{900, 1000}, {1000, 1000}, {1000, 1000}},
       {{900, 1000}, {1000, 1000}, {1000, 1000}},
       {{kDays[0], near}}},
      // Never back to an earlier month, whatever its open interest.
      {"forward only",
       {{900, 1000}, {1000, 3000}, {3000, 3000}},
       {{1900, 2000}, {2000, 2000}, {2000, 2000}},
       {{kDays[0], far}}},
      // Recorded from Tuesday on, the far month opens with more than the
      // near one's Monday settlement: main on its first recorded day.
      {"recorded later",
       {{900, 1000}, {1000, 1000}, {1000, 1000}},
       {{0, 0}, {1200, 1300}, {1300, 1300}},
       {{kDays[0], near}, {kDays[1], far}}},
      // The near month's rows end on Tuesday: the far one, smaller, follows.
      {"near ends",
       {{900, 1000}, {1000, 1000}, {0, 0}},
       {{100, 200}, {200, 300}, {300, 300}},
       {{kDays[0], near}, {kDays[2], far}}},
  };
  for (const Case& c : cases) {
    RecordedData data;
    data.PutBars(kNear, kNanoPerMinute, BarsOf(4000, c.near));
    data.PutBars(kFar, kNanoPerMinute, BarsOf(5000, c.far));
    EXPECT_EQ(recorded::RecordedMainRoll(data, cat, product), c.roll) << c.name;
  }
  RecordedData none;
  none.PutBars("SHFE.cu2601", kNanoPerMinute, BarsOf(4000, {{1, 1}}));
  EXPECT_TRUE(recorded::RecordedMainRoll(none, cat, product).empty());
}

TEST(RecordedMain, ShowsEachDaysRowsOfThatDaysMainContract) {
  const Catalogue& cat = Exchange().catalogue();
  RecordedData data;
  data.PutBars(kNear, kNanoPerMinute, BarsOf(4000, {{900, 1000}, {1000, 1000}, {1000, 1000}}));
  data.PutBars(kFar, kNanoPerMinute, BarsOf(5000, {{400, 500}, {500, 1500}, {1500, 1600}}));
  data.PutBars(kFar, 5 * kNanoPerMinute, {});  // not recorded for the near month
  const MainRoll roll =
      recorded::RecordedMainRoll(data, cat, cat.at(Index("MAIN@SHFE.rb")).product);
  recorded::PutMainRows(data, cat, "MAIN@SHFE.rb", roll);
  EXPECT_EQ(data.Durations("MAIN@SHFE.rb"), std::vector<int64_t>{kNanoPerMinute});
  std::vector<double> closes;
  for (const Bar& b : *data.Bars("MAIN@SHFE.rb", kNanoPerMinute)) closes.push_back(b.close);
  EXPECT_EQ(closes, (std::vector<double>{4000, 4001, 4002, 4010, 4011, 4012, 5020, 5021, 5022}));
  // A roll of one contract puts no rows: they are that contract's.
  recorded::PutMainRows(data, cat, "MAIN@SHFE.cu", {{kDays[0], "SHFE.cu2601"}});
  EXPECT_FALSE(data.Has("MAIN@SHFE.cu"));
}

}  // namespace
}  // namespace md_test
