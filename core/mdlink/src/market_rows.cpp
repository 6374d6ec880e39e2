#include "market_rows.h"

#include <algorithm>
#include <limits>

#include "vexa/market/day_schedule.h"
#include "vexa/market/recorded_main.h"
#include "vexa/mdlink/md_messages.h"

namespace vexa::mdlink {
namespace {

// The most rows a query gives: one more than a request may be answered
// with, so that an answer too long to send shows as one.
constexpr int32_t kQueryRows = kMaxRows + 1;
// Trading days looked at for a symbol's next tick: the one whose sessions
// run or last ran, and those after it (each has sessions; the first one
// ahead has its next tick).
constexpr int kDaysAhead = 4;

std::vector<market::Bar> Complete(std::vector<market::Bar> bars, int64_t duration, int64_t upto) {
  // Complete from its last instant on, as recorded bars are.
  while (!bars.empty() && bars.back().datetime + duration - 1 > upto) bars.pop_back();
  return bars;
}

// The rows of `rows` (oldest first) with after < datetime <= upto.
template <typename Row>
int64_t RowsBetween(const std::vector<Row>& rows, int64_t after, int64_t upto) {
  if (upto <= after) return 0;
  const auto later = [](int64_t at, const Row& row) { return at < row.datetime; };
  return std::upper_bound(rows.begin(), rows.end(), upto, later) -
         std::upper_bound(rows.begin(), rows.end(), after, later);
}

}  // namespace

MarketRows::MarketRows(market::SimulatedExchange& exchange,
                       std::shared_ptr<market::recorded::RecordedData> recorded)
    : exchange_(exchange), recorded_(std::move(recorded)) {
  // Clients may ask for any number of K-line series: the server's memory
  // must not grow with each of them. They ask for any contract and day, and
  // the days one of them built serve the others.
  exchange_.model().BoundFormingCache();
  exchange_.model().KeepMinuteDays(market::MarketModel::kServedMinuteDays);
}

bool MarketRows::Recorded(const std::string& symbol) {
  return recorded_ && recorded_->Has(Held(symbol));
}

const MarketRows::Main* MarketRows::MainOf(const std::string& symbol) {
  if (!recorded_) return nullptr;
  if (auto it = mains_.find(symbol); it != mains_.end()) return &it->second;
  const market::Catalogue& catalogue = exchange_.catalogue();
  const int32_t index = catalogue.IndexOf(symbol);
  if (index < 0 || catalogue.at(index).kind != market::ContractKind::kMain) return nullptr;
  // The folder is read whole before the server serves.
  Main& main = mains_[symbol];
  main.underlyings =
      market::recorded::RecordedMainRoll(*recorded_, catalogue, catalogue.at(index).product);
  market::recorded::PutMainRows(*recorded_, catalogue, symbol, main.underlyings);
  // Contracts without ticks or K-lines that each of them records or builds
  // cannot be followed one after the other: the main contract is refused,
  // never shown as one of them on days another one is main.
  main.unfollowable = main.underlyings.size() > 1 && !recorded_->Has(symbol);
  main.held = main.underlyings.size() == 1 ? main.underlyings.front().symbol : symbol;
  return &main;
}

const std::string& MarketRows::Held(const std::string& symbol) {
  if (!recorded_ || recorded_->Has(symbol)) return symbol;
  const Main* main = MainOf(symbol);
  return main == nullptr || main->held.empty() ? symbol : main->held;
}

const market::recorded::MainRoll& MarketRows::UnderlyingsOf(const std::string& symbol) {
  static const market::recorded::MainRoll kNone;
  const Main* main = MainOf(symbol);
  return main == nullptr ? kNone : main->underlyings;
}

bool MarketRows::Known(const std::string& symbol, int64_t from, int64_t upto, int64_t now) {
  if (Recorded(symbol)) return true;
  exchange_.Cover(from, std::max(from, std::min(from + market::Catalogue::kListingHorizon, now)));
  const market::Catalogue& catalogue = exchange_.catalogue();
  const int32_t index = catalogue.IndexOf(symbol);
  return index >= 0 && catalogue.KnownWithin(catalogue.at(index), from, upto);
}

const char* MarketRows::Missing(const std::string& symbol, int64_t duration) {
  if (!recorded_) return nullptr;
  if (const Main* main = MainOf(symbol); main != nullptr && main->unfollowable)
    return msg::kMainWithoutSharedRows;
  if (!Recorded(symbol)) return msg::kNotRecorded;
  if (duration == 0 && FeedDuration(symbol) != 0) return msg::kNoRecordedTicks;
  return nullptr;
}

int64_t MarketRows::FeedDuration(const std::string& symbol) {
  if (!Recorded(symbol)) return 0;
  return recorded_->Durations(Held(symbol)).front();
}

std::vector<market::Bar> MarketRows::LastBars(const std::string& symbol, int64_t duration,
                                              int64_t upto, int32_t count) {
  count = std::clamp(count, 0, kQueryRows);
  if (Recorded(symbol)) return recorded_->Klines(Held(symbol), duration, upto, count);
  // One more than asked: the newest may still be forming.
  auto bars = Complete(
      exchange_.model().Klines(exchange_.catalogue().IndexOf(symbol), duration, upto, count + 1),
      duration, upto);
  if (static_cast<int32_t>(bars.size()) > count) bars.erase(bars.begin());
  return bars;
}

std::vector<market::Bar> MarketRows::BarsAfter(const std::string& symbol, int64_t duration,
                                               int64_t after, int64_t upto) {
  std::vector<market::Bar> bars;
  for (int32_t count = 2;; count = std::min(count * 8, kQueryRows)) {
    bars = LastBars(symbol, duration, upto, count);
    if (bars.empty() || bars.front().datetime <= after ||
        static_cast<int32_t>(bars.size()) < count || count == kQueryRows)
      break;
  }
  bars.erase(bars.begin(), std::find_if(bars.begin(), bars.end(),
                                        [after](const auto& b) { return b.datetime > after; }));
  return bars;
}

std::vector<market::Tick> MarketRows::TicksAfter(const std::string& symbol, int64_t after,
                                                 int64_t upto) {
  if (Recorded(symbol)) return recorded_->TicksIn(Held(symbol), after, upto, kQueryRows);
  return exchange_.model().Ticks(exchange_.catalogue().IndexOf(symbol), after, upto, kQueryRows);
}

int64_t MarketRows::CountRows(const std::string& symbol, int64_t duration, int64_t after,
                              int64_t upto, int64_t limit) {
  if (upto <= after) return 0;
  if (!Recorded(symbol)) {
    const int32_t index = exchange_.catalogue().IndexOf(symbol);
    return duration == 0 ? exchange_.model().CountTicks(index, after, upto, limit)
                         : exchange_.model().CountKlines(index, duration, after, upto, limit);
  }
  if (duration == 0) {
    const std::vector<market::Tick>* ticks = recorded_->Ticks(Held(symbol));
    return ticks == nullptr ? 0 : RowsBetween(*ticks, after, upto);
  }
  // A recorded bar is complete at its last instant.
  const std::vector<market::Bar>* bars = recorded_->Bars(Held(symbol), duration);
  return bars == nullptr ? 0 : RowsBetween(*bars, after, upto - (duration - 1));
}

std::optional<market::QuoteData> MarketRows::DayFields(const std::string& symbol, int64_t now) {
  if (Recorded(symbol)) return std::nullopt;
  const int32_t index = exchange_.catalogue().IndexOf(symbol);
  const market::QuoteData q = exchange_.model().QuoteAt(index, now);
  market::QuoteData day;
  day.trading_day = q.trading_day;
  day.open = q.open;
  day.close = q.close;
  day.settlement = q.settlement;
  day.upper_limit = q.upper_limit;
  day.lower_limit = q.lower_limit;
  day.pre_settlement = q.pre_settlement;
  day.pre_close = q.pre_close;
  day.pre_open_interest = q.pre_open_interest;
  if (market::DayBar full; exchange_.model().Daily(index, q.trading_day, &full))
    day.open_oi = full.open_oi;
  return day;
}

std::vector<std::pair<int64_t, market::QuoteData>> MarketRows::DayChanges(const std::string& symbol,
                                                                          int64_t from,
                                                                          int64_t to) {
  std::vector<std::pair<int64_t, market::QuoteData>> changes;
  const market::Catalogue& catalogue = exchange_.catalogue();
  const int32_t index = catalogue.IndexOf(symbol);
  if (Recorded(symbol) || index < 0 || from > to) return changes;
  const auto add = [&](int64_t at) {
    const std::optional<market::QuoteData> day = DayFields(symbol, at);
    // Between a day's switch and its first tick the quote has no day yet.
    if (day && day->trading_day != 0) changes.emplace_back(at, *day);
  };
  add(from);
  const market::SessionSpec& session = catalogue.SessionOf(catalogue.at(index));
  const market::TradingCalendar& calendar = catalogue.calendar();
  for (int32_t day = market::TradingDayAt(session, calendar, from);;) {
    const market::DaySchedule schedule(session, calendar, day);
    if (schedule.ticks() == 0 || schedule.TickTime(0) > to) break;
    for (const int64_t at : {schedule.TickTime(0), schedule.end()}) {
      if (at > from && at <= to) add(at);
    }
    const int32_t next = calendar.NextTradingDay(day);
    if (next <= day) break;
    day = next;
  }
  return changes;
}

int64_t MarketRows::NextTickDue(const std::string& symbol, int64_t now) {
  if (Recorded(symbol)) {
    const std::vector<market::Tick>* ticks = recorded_->Ticks(Held(symbol));
    if (ticks == nullptr) return kNoMoreTicks;
    const auto next =
        std::upper_bound(ticks->begin(), ticks->end(), now,
                         [](int64_t at, const market::Tick& tick) { return at < tick.datetime; });
    return next == ticks->end() ? kNoMoreTicks : next->datetime;
  }
  const market::Catalogue& catalogue = exchange_.catalogue();
  const int32_t index = catalogue.IndexOf(symbol);
  if (index < 0) return now + 1;
  const market::Contract& contract = catalogue.at(index);
  const market::SessionSpec& session = catalogue.SessionOf(contract);
  const market::TradingCalendar& calendar = catalogue.calendar();
  // The generated ticks lie on the days from the contract's listing to its
  // last trading day; a continuous symbol stands for a contract on each day.
  const bool bounded = contract.kind != market::ContractKind::kMain;
  int32_t day = market::TradingDayAt(session, calendar, now);
  if (bounded) day = std::max(day, calendar.OnOrAfter(contract.list_day));
  for (int looked = 0; looked < kDaysAhead; ++looked, day = calendar.NextTradingDay(day)) {
    if (bounded && day > contract.last_day) return kNoMoreTicks;
    const market::DaySchedule schedule(session, calendar, day);
    const int64_t tick = schedule.FirstTickFrom(now + 1);
    if (tick < schedule.ticks()) return schedule.TickTime(tick);
    if (now < schedule.end()) return schedule.end();
  }
  // Sessions without periods: read at every round.
  return now + 1;
}

int64_t MarketRows::NextRecordedBar(const std::string& symbol, int64_t duration, int64_t now) {
  if (!Recorded(symbol)) return kNoMoreTicks;
  return recorded_->NextComplete(Held(symbol), duration, now).value_or(kNoMoreTicks);
}

std::vector<market::Tick> MarketRows::LastTicks(const std::string& symbol, int64_t upto,
                                                int32_t count, bool books) {
  count = std::clamp(count, 0, kQueryRows);
  if (Recorded(symbol))
    return recorded_->TicksIn(Held(symbol), std::numeric_limits<int64_t>::min(), upto, count);
  // A page's room at once: grown tick by tick, the vector would be moved
  // again and again.
  std::vector<market::Tick> ticks;
  ticks.reserve(static_cast<size_t>(std::min(count, kPageRows + 1)));
  exchange_.model().Ticks(exchange_.catalogue().IndexOf(symbol),
                          std::numeric_limits<int64_t>::min(), upto, count, &ticks, books);
  return ticks;
}

void MarketRows::DrawBooks(const std::string& symbol, std::vector<market::Tick>* ticks) {
  if (!Recorded(symbol))
    exchange_.model().DrawBooksOf(exchange_.catalogue().IndexOf(symbol), ticks);
}

}  // namespace vexa::mdlink
