// The continuous main contract of every product over a year: decided at the
// previous day's settlement, never back to an earlier delivery month, and
// the same whatever moment the exchange was built at.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "market_fixture.h"

namespace md_test {
namespace {

int32_t DeliveryOf(const Contract& c) {
  return c.delivery_year * 12 + c.delivery_month;
}

// The products that have a main contract.
std::vector<int32_t> MainProducts(const Catalogue& cat) {
  std::vector<int32_t> products;
  for (int32_t i = 0; i < cat.ListedCount(); ++i) {
    if (cat.at(i).kind == ContractKind::kMain) products.push_back(cat.at(i).product);
  }
  return products;
}

// The trading days of the year up to the exchange's clock (2025-12-10).
std::vector<int32_t> YearDays(const TradingCalendar& calendar) {
  std::vector<int32_t> days;
  for (int32_t day = calendar.OnOrAfter(DaysFromCivil(2024, 12, 10));
       day <= DaysFromCivil(2025, 12, 10); day = calendar.NextTradingDay(day)) {
    days.push_back(day);
  }
  return days;
}

int64_t OpenInterestAt(MarketModel& model, int32_t contract, int32_t day) {
  DayBar bar;
  return model.Daily(contract, day, &bar) ? bar.close_oi : -1;
}

TEST(MainRoll, GoesForwardOnlyAndFollowsTheLargestOpenInterest) {
  const Catalogue& cat = Exchange().catalogue();
  MarketModel& model = Exchange().model();
  const std::vector<int32_t> days = YearDays(cat.calendar());
  const std::vector<int32_t> products = MainProducts(cat);
  ASSERT_GT(products.size(), 50u);
  int switches = 0;
  for (const int32_t product : products) {
    SCOPED_TRACE(cat.table().products[product].product_id);
    int32_t previous = model.MainContract(product, cat.calendar().PrevTradingDay(days.front()));
    ASSERT_GE(previous, 0);
    for (const int32_t day : days) {
      const int32_t main = model.MainContract(product, day);
      ASSERT_GE(main, 0) << day;
      const Contract& c = cat.at(main);
      // It trades on the day, and no earlier than the day before.
      ASSERT_TRUE(c.list_day <= day && day <= c.last_day) << c.symbol;
      ASSERT_GE(DeliveryOf(c), DeliveryOf(cat.at(previous))) << c.symbol << " on " << day;
      // Of the months from the previous main on, it had the largest open
      // interest at the previous settlement; a tie keeps the earlier month.
      const int32_t settled = cat.calendar().PrevTradingDay(day);
      const int64_t oi = c.list_day == day ? 0 : OpenInterestAt(model, main, settled);
      for (const int32_t f : cat.FuturesOf(product)) {
        const Contract& other = cat.at(f);
        if (f == main || DeliveryOf(other) < DeliveryOf(cat.at(previous)) || other.list_day > day ||
            other.last_day < day) {
          continue;
        }
        const int64_t other_oi = other.list_day == day ? 0 : OpenInterestAt(model, f, settled);
        if (DeliveryOf(other) < DeliveryOf(c)) {
          EXPECT_LT(other_oi, oi) << other.symbol << " against " << c.symbol << " on " << day;
        } else {
          EXPECT_LE(other_oi, oi) << other.symbol << " against " << c.symbol << " on " << day;
        }
      }
      switches += main != previous;
      previous = main;
    }
  }
  // Each product rolls a few times a year.
  EXPECT_GT(switches, static_cast<int>(products.size()));
}

TEST(MainRoll, RebarRollsOnceInSeptember) {
  const Catalogue& cat = Exchange().catalogue();
  MarketModel& model = Exchange().model();
  const int32_t product = cat.at(Index("MAIN@SHFE.rb")).product;
  std::vector<std::string> mains;
  for (int32_t day = DaysFromCivil(2025, 9, 12); day <= DaysFromCivil(2025, 9, 26);
       day = cat.calendar().NextTradingDay(day)) {
    mains.push_back(cat.at(model.MainContract(product, day)).instrument_id);
  }
  EXPECT_EQ(mains,
            (std::vector<std::string>{"rb2510", "rb2510", "rb2510", "rb2510", "rb2601", "rb2601",
                                      "rb2601", "rb2601", "rb2601", "rb2601", "rb2601"}));
}

TEST(MainRoll, DoesNotDependOnWhenTheExchangeWasBuilt) {
  // Built half a year earlier, the catalogue starts half a year earlier:
  // the main contracts of the days both cover are the same.
  auto earlier = SimulatedExchange::Load(LUMAK2_SOURCE_DIR "/python/lumak2/data",
                                         LocalTime(2025, 6, 2, 10, 0), kNow);
  const Catalogue& cat = Exchange().catalogue();
  const Catalogue& other = earlier->catalogue();
  for (const int32_t product : MainProducts(cat)) {
    SCOPED_TRACE(cat.table().products[product].product_id);
    for (int32_t day = DaysFromCivil(2025, 6, 2); day <= DaysFromCivil(2025, 12, 10);
         day = cat.calendar().NextTradingDay(day)) {
      const int32_t main = Exchange().model().MainContract(product, day);
      const int32_t again = earlier->model().MainContract(product, day);
      ASSERT_GE(main, 0);
      ASSERT_GE(again, 0);
      ASSERT_EQ(cat.at(main).symbol, other.at(again).symbol) << day;
    }
  }
}

}  // namespace
}  // namespace md_test
