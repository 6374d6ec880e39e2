/*
 * Builds a simulated exchange from a run's product table and keeps its catalogue expanded over the
 * time windows asked for. Futures days and option days are tracked apart, and each is expanded
 * only for a window not already inside one done before.
 */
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
  // A `listed_until` earlier than `now` is raised to `now`, so the window is never reversed.
  Cover(now, std::max(listed_until, now));
}

void SimulatedExchange::Cover(int64_t from_now, int64_t to_now) {
  // A window counts as done only when a single recorded window holds all of it; windows are not
  // merged.
  auto covered = [](const std::vector<Days>& windows, const Days& days) {
    return std::any_of(windows.begin(), windows.end(), [&days](const Days& w) {
      return w.first <= days.first && days.second <= w.second;
    });
  };
  const Days futures = catalogue_.FuturesDays(from_now, to_now);
  if (!covered(futures_days_, futures)) {
    catalogue_.ExpandBase(futures.first, futures.second, from_now);
    futures_days_.push_back(futures);
  }
  const Days options = catalogue_.OptionDays(from_now, to_now);
  if (!covered(option_days_, options)) {
    // Options are priced from the model's daily close of `index` on the trading day on or before
    // `day`, or 0 when Daily gives no bar.
    catalogue_.DeferOptions(options.first, options.second, from_now,
                            [this](int32_t index, int32_t day) {
                              DayBar bar;
                              const int32_t trading_day = calendar_.OnOrBefore(day);
                              return model_.Daily(index, trading_day, &bar) ? bar.close : 0.0;
                            });
    option_days_.push_back(options);
  }
}

}  // namespace vexa::market
