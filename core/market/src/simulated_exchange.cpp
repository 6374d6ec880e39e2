#include "vexa/market/simulated_exchange.h"

#include <algorithm>

#include "vexa/base/civil_date.h"

namespace vexa::market {

std::unique_ptr<SimulatedExchange> SimulatedExchange::Load(const std::string& run_path, int64_t now,
                                                           int64_t listed_until) {
  return std::make_unique<SimulatedExchange>(LoadProductTable(run_path), now, listed_until);
}

SimulatedExchange::SimulatedExchange(ProductTable table, int64_t now, int64_t listed_until)
    : table_(std::move(table)),
      calendar_(table_),
      catalogue_(table_, calendar_),
      model_(catalogue_) {
  const int32_t today = LocalDayOf(now);
  // Through the trading day after the date of `listed_until`: a night
  // session that evening opens that day, and what lists with it.
  const int32_t to_day =
      std::max(today, calendar_.NextTradingDay(LocalDayOf(std::max(listed_until, now))));
  const CivilDate c = CivilFromDays(today);
  const int32_t from_day = DaysFromCivil(c.year - table_.history_years, c.month, 1);
  const int32_t option_from = DaysFromCivil(c.year - table_.option_history_years, c.month, 1);
  catalogue_.ExpandBase(from_day, to_day, now);
  catalogue_.DeferOptions(option_from, to_day, now, [this](int32_t index, int32_t day) {
    DayBar bar;
    const int32_t trading_day = calendar_.OnOrBefore(day);
    return model_.Daily(index, trading_day, &bar) ? bar.close : 0.0;
  });
}

}  // namespace vexa::market
