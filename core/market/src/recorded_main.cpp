#include "vexa/market/recorded_main.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "vexa/market/day_schedule.h"
#include "vexa/market/main_roll.h"

namespace vexa::market::recorded {
namespace {

// The trading day of a row's time, kept for the day last found: rows come
// in time order, nearly all inside the sessions of the day before them.
class DayOfRows {
 public:
  DayOfRows(const SessionSpec& session, const TradingCalendar& calendar)
      : session_(session), calendar_(calendar) {}
  int32_t operator()(int64_t t) {
    if (schedule_.empty() || t < schedule_.begin() || t >= schedule_.end()) {
      const int32_t day = TradingDayAt(session_, calendar_, t);
      if (day != schedule_.trading_day()) schedule_ = DaySchedule(session_, calendar_, day);
      if (t < schedule_.begin() || t >= schedule_.end()) return day;
    }
    return schedule_.trading_day();
  }

 private:
  const SessionSpec& session_;
  const TradingCalendar& calendar_;
  DaySchedule schedule_;
};

// A recorded day of a contract: its open interest at its first row and at
// its last one.
struct InterestDay {
  int32_t trading_day = 0;
  int64_t first = 0;
  int64_t last = 0;
};

template <typename Row, typename Open, typename Close>
std::vector<InterestDay> DaysOf(const std::vector<Row>& rows, DayOfRows& day_of, Open open,
                                Close close) {
  std::vector<InterestDay> days;
  for (const Row& row : rows) {
    const int32_t day = day_of(row.datetime);
    if (days.empty() || days.back().trading_day != day) days.push_back({day, open(row), 0});
    days.back().last = close(row);
  }
  return days;
}

// The recorded days of `symbol`, from the rows its quotes follow: its ticks,
// else its finest K-lines.
std::vector<InterestDay> RecordedDays(RecordedData& data, const std::string& symbol,
                                      DayOfRows& day_of) {
  const std::vector<int64_t> durations = data.Durations(symbol);
  if (durations.empty()) return {};
  if (durations.front() == 0) {
    const auto interest = [](const Tick& t) { return t.open_interest; };
    return DaysOf(*data.Ticks(symbol), day_of, interest, interest);
  }
  return DaysOf(
      *data.Bars(symbol, durations.front()), day_of, [](const Bar& b) { return b.open_oi; },
      [](const Bar& b) { return b.close_oi; });
}

// Of `rows` (oldest first), those of the trading days `roll` gives to
// `symbol`, appended to `out`.
template <typename Row>
void AppendMainDays(const std::vector<Row>& rows, const MainRoll& roll, const std::string& symbol,
                    DayOfRows& day_of, std::vector<Row>* out) {
  for (const Row& row : rows) {
    if (*MainOn(roll, day_of(row.datetime)) == symbol) out->push_back(row);
  }
}

// The durations every contract of `roll` has recorded, and before them the
// shortest K-lines every one of them records or builds from its finer ones
// when these are shorter than any K-lines they share (one month of
// one-minute bars, the next of five-minute ones: five minutes), so that the
// roll is followed on the finest bars it can be; none when no such K-lines
// nor ticks exist.
std::vector<int64_t> SharedDurations(RecordedData& data, const MainRoll& roll) {
  std::vector<int64_t> shared = data.Durations(roll.front().symbol);
  std::vector<int64_t> any = shared;
  for (const MainFrom& from : roll) {
    const std::vector<int64_t> own = data.Durations(from.symbol);
    std::vector<int64_t> kept, both;
    std::set_intersection(shared.begin(), shared.end(), own.begin(), own.end(),
                          std::back_inserter(kept));
    std::set_union(any.begin(), any.end(), own.begin(), own.end(), std::back_inserter(both));
    shared = std::move(kept);
    any = std::move(both);
  }
  const auto shortest_bars = std::upper_bound(shared.begin(), shared.end(), int64_t{0});
  for (const int64_t duration : any) {
    if (duration == 0) continue;
    if (shortest_bars != shared.end() && duration >= *shortest_bars) break;
    const bool built_by_all = std::all_of(roll.begin(), roll.end(), [&](const MainFrom& from) {
      return data.Bars(from.symbol, duration) != nullptr;
    });
    if (built_by_all) {
      shared.insert(shortest_bars, duration);
      break;
    }
  }
  return shared;
}

}  // namespace

MainRoll RecordedMainRoll(RecordedData& data, const Catalogue& catalogue, int32_t product) {
  struct Recorded {
    std::string symbol;
    std::vector<InterestDay> days;
  };
  std::vector<Recorded> futures;  // in delivery order, as the catalogue lists them
  std::vector<int32_t> all_days;
  for (const int32_t future : catalogue.FuturesOf(product)) {
    const Contract& c = catalogue.at(future);
    if (!data.Has(c.symbol)) continue;
    DayOfRows day_of(catalogue.SessionOf(c), catalogue.calendar());
    Recorded recorded{c.symbol, RecordedDays(data, c.symbol, day_of)};
    if (recorded.days.empty()) continue;
    for (const InterestDay& d : recorded.days) all_days.push_back(d.trading_day);
    futures.push_back(std::move(recorded));
  }
  std::sort(all_days.begin(), all_days.end());
  all_days.erase(std::unique(all_days.begin(), all_days.end()), all_days.end());

  MainRoll roll;
  size_t floor = 0;
  for (const int32_t day : all_days) {
    const size_t main =
        NextMainContract(futures.size(), &floor, [&](size_t k) -> std::optional<int64_t> {
          const std::vector<InterestDay>& days = futures[k].days;
          if (day < days.front().trading_day || day > days.back().trading_day) return std::nullopt;
          // The last recorded day before `day`, or `day` itself when it is
          // the first one.
          auto at =
              std::lower_bound(days.begin(), days.end(), day,
                               [](const InterestDay& d, int32_t on) { return d.trading_day < on; });
          return at == days.begin() ? at->first : std::prev(at)->last;
        });
    if (main < futures.size() && (roll.empty() || roll.back().symbol != futures[main].symbol))
      roll.push_back({day, futures[main].symbol});
  }
  return roll;
}

void PutMainRows(RecordedData& data, const Catalogue& catalogue, const std::string& main,
                 const MainRoll& roll) {
  if (roll.size() < 2) return;
  std::vector<int64_t> durations = SharedDurations(data, roll);
  const Contract& contract = catalogue.at(catalogue.IndexOf(main));
  DayOfRows day_of(catalogue.SessionOf(contract), catalogue.calendar());
  // The roll moves forward only: its contracts' days follow one another.
  for (const int64_t duration : durations) {
    if (duration == 0) {
      std::vector<Tick> ticks;
      for (const MainFrom& from : roll)
        AppendMainDays(*data.Ticks(from.symbol), roll, from.symbol, day_of, &ticks);
      data.PutTicks(main, std::move(ticks));
    } else {
      std::vector<Bar> bars;
      for (const MainFrom& from : roll)
        AppendMainDays(*data.Bars(from.symbol, duration), roll, from.symbol, day_of, &bars);
      data.PutBars(main, duration, std::move(bars));
    }
  }
}

}  // namespace vexa::market::recorded
