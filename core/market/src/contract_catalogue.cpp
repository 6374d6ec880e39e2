/*
 * Builds the contract list from the product table and the trading calendar: futures by delivery
 * month with their list and last trading days, one MAIN@ and one INDEX@ entry per futures product,
 * one contract per other non-option product, and option series whose strike ladders centre on the
 * underlying's prices. Contracts live in contracts_ in the order Add takes them, and by_symbol_
 * refuses a symbol already held, so expanding again over a wider window only adds. DeferOptions
 * stores an option window, and IndexOf and OptionsOf list it lazily before they answer. When a
 * later expansion adds to earlier ones, the futures of a product are re-sorted by delivery month
 * and each underlying's options by last day, strike and class.
 */
#include "vexa/market/contract_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>

#include "seeded_random.h"
#include "vexa/base/civil_date.h"
#include "vexa/market/day_schedule.h"

namespace vexa::market {
namespace {

// Returned by reference from OptionsOf for an underlying without options, so it must outlive every
// call.
const std::vector<int32_t> kNone;

// True for the month indexes whose calendar month is a multiple of three.
bool IsQuarterMonth(int month_index) {
  return MonthOfMonthIndex(month_index) % 3 == 0;
}

// An empty month list means every delivery month trades.
bool InMonths(const ProductSpec& p, int month_index) {
  if (p.months.empty()) return true;
  return std::find(p.months.begin(), p.months.end(), MonthOfMonthIndex(month_index)) !=
         p.months.end();
}

// The last two digits, zero-padded: 2026 gives "26" and 5 gives "05".
std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d", v % 100);
  return buf;
}

// "cu2601", CZCE's "SR605" (one year digit).
std::string MonthCode(const ProductSpec& p, int year, int month) {
  // CZCE keeps only the last year digit: year 2026, month 5 gives "6" + "05" = "605".
  if (p.exchange == "CZCE") return std::to_string(year % 10) + TwoDigits(month);
  return TwoDigits(year) + TwoDigits(month);
}

// The step of the first band whose upper bound is at or above `price`; above every band, the last
// band's step. This expects at least one band.
double StrikeStepAt(const ProductSpec& p, double price) {
  for (const auto& s : p.strike_steps) {
    if (price <= s.upto) return s.step;
  }
  return p.strike_steps.back().step;
}

}  // namespace

// Four decimals, then trailing zeros and a bare point are dropped: 2.5 gives "2.5000" and then
// "2.5"; 3000 gives "3000.0000" and then "3000".
std::string StrikeText(double strike) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.4f", strike);
  std::string text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

Catalogue::Catalogue(const ProductTable& table, const TradingCalendar& calendar)
    : table_(table), calendar_(calendar), futures_of_(table.products.size()) {}

// Only futures and options have a list day; any other contract counts as listed from time 0. The
// start of the list day's sessions can fall on the evening before it.
int64_t Catalogue::ListDatetime(const Contract& c) const {
  if (c.kind != ContractKind::kFuture && c.kind != ContractKind::kOption) return 0;
  return TradingDayStart(SessionOf(c), calendar_, c.list_day);
}

// A list day before today's local date is listed. Otherwise the start of the list day's sessions
// decides, and that start may fall on the evening before.
bool Catalogue::ListedAt(const Contract& c, int64_t now) const {
  // A trading day's sessions begin on its date at the latest.
  if (c.list_day < LocalDayOf(now)) return true;
  return ListDatetime(c) <= now;
}

// Local midnight starting the month after the one lying `years` after the last trading day: a last
// day in January 2026 with one year gives midnight of 1 February 2027. Other kinds never leave the
// history.
int64_t Catalogue::HistoryEnd(const Contract& c) const {
  if (c.kind != ContractKind::kFuture && c.kind != ContractKind::kOption)
    return std::numeric_limits<int64_t>::max();
  const int years =
      c.kind == ContractKind::kOption ? table_.option_history_years : table_.history_years;
  const CivilDate last = CivilFromDays(c.last_day);
  const int month = MonthIndex(last.year + years, last.month) + 1;
  return LocalMidnight(DaysFromCivil(YearOfMonthIndex(month), MonthOfMonthIndex(month), 1));
}

namespace {

// The first day of the month of `now`, `years` earlier: a contract whose
// last trading day is before it has left the history at `now`.
int32_t HistoryFrom(int64_t now, int years) {
  // A `now` in March 2026 with two years gives 1 March 2024.
  const CivilDate today = CivilFromDays(LocalDayOf(now));
  return DaysFromCivil(today.year - years, today.month, 1);
}

}  // namespace

// The window of days futures are expanded over; it starts at the history start of `from_now`.
std::pair<int32_t, int32_t> Catalogue::FuturesDays(int64_t from_now, int64_t to_now) const {
  // Through the trading day after the date a year past `to_now`: a night
  // session that evening opens that day, and what lists with it.
  return {HistoryFrom(from_now, table_.history_years),
          calendar_.NextTradingDay(LocalDayOf(to_now + kListingHorizon))};
}

// Options end at the trading day after `to_now`'s date, with no listing horizon added.
std::pair<int32_t, int32_t> Catalogue::OptionDays(int64_t from_now, int64_t to_now) const {
  return {HistoryFrom(from_now, table_.option_history_years),
          calendar_.NextTradingDay(LocalDayOf(to_now))};
}

// Windows merge: pending days 100 to 200 and new days 150 to 300 give 100 to 300, with the newer
// `now` and price source.
void Catalogue::DeferOptions(int32_t from_day, int32_t to_day, int64_t now, PriceAt price_at) {
  // Options still deferred are listed with these.
  if (deferred_) {
    from_day = std::min(from_day, deferred_->from_day);
    to_day = std::max(to_day, deferred_->to_day);
  }
  deferred_ = DeferredOptions{from_day, to_day, now, std::move(price_at)};
}

void Catalogue::ListDeferred() const {
  if (!deferred_) return;
  // Taken first: listing looks contracts up, which must not list again.
  const DeferredOptions deferred = std::move(*deferred_);
  // Cleared before expanding, so the IndexOf calls inside ExpandOptionSeries find nothing deferred
  // and do not list again.
  deferred_.reset();
  // Listing is not a change a reader sees: the catalogue already stands for
  // the listed options.
  const_cast<Catalogue*>(this)->ExpandOptions(deferred.from_day, deferred.to_day, deferred.now,
                                              deferred.price_at);
}

// Pending options are listed first, so the answer includes them.
const std::vector<int32_t>& Catalogue::OptionsOf(int32_t index) const {
  ListDeferred();
  auto it = options_of_.find(index);
  return it == options_of_.end() ? kNone : it->second;
}

// The lookup is tried before any listing; options are listed only when the symbol is missing and
// some are pending.
int32_t Catalogue::IndexOf(std::string_view symbol) const {
  const std::string key(symbol);
  auto it = by_symbol_.find(key);
  if (it != by_symbol_.end()) return it->second;
  if (!deferred_) return -1;
  ListDeferred();
  it = by_symbol_.find(key);
  return it == by_symbol_.end() ? -1 : it->second;
}

// The index is the contract's position, and contracts are only ever pushed back, so indexes never
// shift. A duplicate symbol returns -1 and the contract is dropped.
int32_t Catalogue::Add(Contract c) {
  const auto index = static_cast<int32_t>(contracts_.size());
  if (!by_symbol_.emplace(c.symbol, index).second) return -1;
  contracts_.push_back(std::move(c));
  return index;
}

// The month is first shifted by the rule's month offset. kCalendarDay takes day n, capped at the
// month's length, then the next trading day if that day is closed: n = 31 in February 2026 gives
// the 28th or later. kTradingDay takes the n-th trading day from the month's start,
// kTradingDayFromEnd the n-th from its end, and kWeekday the n-th given weekday moved on to a
// trading day.
int32_t Catalogue::LastTradeDay(const ProductSpec&, const LastTradeRule& rule,
                                int month_index) const {
  const int m = month_index + rule.month_offset;
  const int year = YearOfMonthIndex(m);
  const int month = MonthOfMonthIndex(m);
  const int32_t first = DaysFromCivil(year, month, 1);
  const int32_t last = DaysFromCivil(year, month, DaysInMonth(year, month));
  switch (rule.kind) {
    case LastTradeRule::kCalendarDay:
      return calendar_.OnOrAfter(
          DaysFromCivil(year, month, std::min(rule.n, DaysInMonth(year, month))));
    case LastTradeRule::kTradingDay: {
      int32_t d = calendar_.OnOrAfter(first);
      for (int i = 1; i < rule.n; ++i) d = calendar_.NextTradingDay(d);
      return d;
    }
    case LastTradeRule::kTradingDayFromEnd: {
      int32_t d = calendar_.OnOrBefore(last);
      for (int i = 1; i < rule.n; ++i) d = calendar_.PrevTradingDay(d);
      return d;
    }
    case LastTradeRule::kWeekday: {
      int32_t d = first;
      while (Weekday(d) != rule.weekday) ++d;
      return calendar_.OnOrAfter(d + 7 * (rule.n - 1));
    }
  }
  // Reached only for a rule kind the switch does not name.
  return first;
}

// With front month `front`, the next `consecutive` months list when they trade; beyond them,
// trading quarter months list up to `quarterly` of them. With 2 and 2 and a January front,
// January, February, March and June list, and September does not.
bool Catalogue::IsListedMonth(const ProductSpec& p, int front, int month_index) const {
  if (month_index < front) return false;
  const int consecutive_end = front + p.listing.consecutive;  // exclusive
  if (month_index < consecutive_end) return InMonths(p, month_index);
  int quarters = 0;
  for (int m = consecutive_end; m <= month_index; ++m) {
    if (IsQuarterMonth(m) && InMonths(p, m) && ++quarters > p.listing.quarterly) return false;
  }
  return IsQuarterMonth(month_index) && InMonths(p, month_index);
}

// Front months are tried from 48 months back, so the earliest front month that lists `month_index`
// decides. The final return is the fallback when none of them does.
int32_t Catalogue::ListDay(const ProductSpec& p, int month_index) const {
  // The front month runs from the day after the previous month's last
  // trading day; a contract lists with the first front month that lists it.
  for (int front = month_index - 48; front <= month_index; ++front) {
    if (IsListedMonth(p, front, month_index)) {
      return calendar_.NextTradingDay(LastTradeDay(p, p.last_trade, front - 1));
    }
  }
  return calendar_.NextTradingDay(LastTradeDay(p, p.last_trade, month_index - 1));
}

// Local midnight of `day` plus the end, in seconds, of the last interval of the product's day
// session.
int64_t Catalogue::CloseTime(const ProductSpec& p, int32_t day) const {
  const SessionSpec& s = table_.sessions[p.session];
  return LocalMidnight(day) + static_cast<int64_t>(s.day.back().end) * kNanoPerSecond;
}

// Delivery months run from `from_day`'s month to four years past `to_day`'s. A month is skipped
// when its last day is before the window or its list day after it. The basis comes from a
// generator seeded by the symbol, so it does not depend on the order of expansion.
void Catalogue::AddFutures(int32_t product, int32_t from_day, int32_t to_day, int64_t now) {
  const ProductSpec& p = table_.products[product];
  std::vector<int32_t>& futures = futures_of_[product];
  const size_t held = futures.size();
  const CivilDate from = CivilFromDays(from_day);
  const CivilDate to = CivilFromDays(to_day);
  for (int m = MonthIndex(from.year, from.month); m <= MonthIndex(to.year + 4, to.month); ++m) {
    if (!InMonths(p, m)) continue;
    const int32_t last = LastTradeDay(p, p.last_trade, m);
    if (last < from_day) continue;
    const int32_t list = ListDay(p, m);
    if (list > to_day) continue;
    Contract c;
    c.kind = ContractKind::kFuture;
    c.product = product;
    c.ins_class = kClassFuture;
    c.delivery_year = YearOfMonthIndex(m);
    c.delivery_month = MonthOfMonthIndex(m);
    const std::string code = MonthCode(p, c.delivery_year, c.delivery_month);
    c.exchange_id = p.exchange;
    c.product_id = p.product_id;
    c.instrument_id = p.product_id + code;
    c.symbol = p.exchange + "." + c.instrument_id;
    c.name = p.name + code;
    c.list_day = list;
    c.last_day = last;
    c.expire_datetime = CloseTime(p, last);
    c.expired = c.expire_datetime <= now;
    SeededRandom rng(table_.seed, HashText(c.symbol), 17);
    c.basis = (rng.Uniform() - 0.5) * 0.12;
    if (by_symbol_.count(c.symbol)) continue;
    futures.push_back(Add(std::move(c)));
  }
  // A first expansion adds months in ascending order, and adding nothing leaves the list as it
  // was; only a later addition needs the sort and the revision bump.
  if (held == 0 || futures.size() == held) return;
  // Months added before or between those held: by delivery month again.
  std::sort(futures.begin(), futures.end(), [this](int32_t a, int32_t b) {
    return MonthIndex(contracts_[a].delivery_year, contracts_[a].delivery_month) <
           MonthIndex(contracts_[b].delivery_year, contracts_[b].delivery_month);
  });
  ++futures_revision_;
}

// Each futures product gets its MAIN@ and INDEX@ contracts only on the expansion that first finds
// its futures list empty. Each list day is the earliest of its futures', capped at the calendar's
// last trading day. A non-option, non-future product gets one contract spanning the calendar.
void Catalogue::ExpandBase(int32_t from_day, int32_t to_day, int64_t now) {
  for (int32_t i = 0; i < static_cast<int32_t>(table_.products.size()); ++i) {
    const ProductSpec& p = table_.products[i];
    if (p.ins_class == kClassFuture) {
      const bool expanded = !futures_of_[i].empty();
      AddFutures(i, from_day, to_day, now);
      if (expanded) continue;
      for (const bool main : {true, false}) {
        Contract c;
        c.kind = main ? ContractKind::kMain : ContractKind::kProductIndex;
        c.product = i;
        c.ins_class = main ? kClassCont : kClassIndex;
        c.exchange_id = main ? "MAIN" : "INDEX";
        c.product_id = p.product_id;
        c.symbol = c.exchange_id + "@" + p.exchange + "." + p.product_id;
        c.instrument_id = c.symbol;
        c.name = p.name + (main ? "主连" : "指数");
        // Both exist while the catalogue holds contracts of the product.
        c.list_day = calendar_.OnOrBefore(calendar_.LastDay());
        for (const int32_t f : futures_of_[i])
          c.list_day = std::min(c.list_day, contracts_[f].list_day);
        c.last_day = calendar_.OnOrBefore(calendar_.LastDay());
        Add(std::move(c));
      }
    } else if (p.ins_class != kClassOption && !by_symbol_.count(p.Key())) {
      Contract c;
      c.kind = ContractKind::kSecurity;
      c.product = i;
      c.ins_class = p.ins_class;
      c.exchange_id = p.exchange;
      c.product_id = p.product_id;
      c.instrument_id = p.product_id;
      c.symbol = p.Key();
      c.name = p.name;
      c.list_day = calendar_.OnOrAfter(calendar_.FirstDay());
      c.last_day = calendar_.OnOrBefore(calendar_.LastDay());
      Add(std::move(c));
    }
  }
}

// Walks the trading days from `first_day` to `end_day`. Each day the ladder is centred on the
// price rounded to the step, and strikes from `strikes` steps below to `strikes` steps above are
// added unless held already. Price 3012 with step 50 and 2 strikes gives 2900 to 3100. Each strike
// keeps its first day and its slot in listing order.
std::vector<Catalogue::ListedStrike> Catalogue::StrikeLadder(const ProductSpec& p,
                                                             int32_t underlying, int32_t first_day,
                                                             int32_t end_day,
                                                             const PriceAt& price_at) const {
  std::vector<ListedStrike> ladder;
  auto listed = [&ladder](double strike) {
    return std::any_of(ladder.begin(), ladder.end(),
                       [strike](const ListedStrike& s) { return s.strike == strike; });
  };
  int32_t prev = calendar_.PrevTradingDay(first_day);
  for (int32_t day = calendar_.OnOrAfter(first_day); day <= end_day;
       prev = day, day = calendar_.NextTradingDay(day)) {
    // The exchange centres a day's ladder on the underlying's previous
    // close; on the first day of an underlying that has none, on its close.
    double price = price_at(underlying, prev);
    // `!(price > 0)` also rejects a NaN price.
    if (!(price > 0)) price = price_at(underlying, day);
    if (!(price > 0)) continue;
    const double step = StrikeStepAt(p, price);
    const double atm = std::round(price / step) * step;
    for (int k = -p.strikes; k <= p.strikes; ++k) {
      const double strike = std::round((atm + k * step) * 10000.0) / 10000.0;
      if (!(strike > 0) || listed(strike)) continue;
      // Once every slot is taken, the ladder is returned and no later strike is listed.
      if (ladder.size() == kStrikeSlots) return ladder;
      ladder.push_back({strike, day, static_cast<int32_t>(ladder.size())});
    }
  }
  return ladder;
}

// One call (class 1) and one put (class 2) per strike, in ascending strike order. Numeric names
// encode the months since January 2010, put or call, and the slot into a number added to
// code_base. Other names join the base, "C" or "P" and the strike text, with dashes between them
// under "dashed".
void Catalogue::AddOptionSeries(int32_t product, int32_t underlying, int month_index,
                                int32_t list_day, int32_t to_day, int64_t now,
                                const PriceAt& price_at) {
  const ProductSpec& p = table_.products[product];
  // Copies: adding contracts below may move the underlying's entry.
  const std::string u_instrument_id = contracts_[underlying].instrument_id;
  const std::string u_name = contracts_[underlying].name;
  const int32_t last = LastTradeDay(p, p.last_trade, month_index);
  std::vector<ListedStrike> ladder =
      StrikeLadder(p, underlying, list_day, std::min(last, to_day), price_at);
  std::sort(ladder.begin(), ladder.end(),
            [](const ListedStrike& a, const ListedStrike& b) { return a.strike < b.strike; });
  const int year = YearOfMonthIndex(month_index);
  const int month = MonthOfMonthIndex(month_index);
  for (const ListedStrike& listed : ladder) {
    const double strike = listed.strike;
    for (const uint8_t option_class : {uint8_t{1}, uint8_t{2}}) {
      const bool call = option_class == 1;
      Contract c;
      c.kind = ContractKind::kOption;
      c.product = product;
      c.ins_class = kClassOption;
      c.exchange_id = p.exchange;
      c.product_id = p.product_id;
      c.option_class = option_class;
      c.strike = strike;
      c.delivery_year = year;
      c.delivery_month = month;
      c.underlying = underlying;
      c.list_day = listed.list_day;
      c.last_day = last;
      c.expire_datetime = CloseTime(p, last);
      c.last_exercise_datetime = c.expire_datetime;
      c.exercise_date = CompactDate(last);
      c.expired = c.expire_datetime <= now;
      const std::string strike_text = StrikeText(strike);
      const std::string cp = call ? "C" : "P";
      if (p.naming == "numeric") {
        const int64_t n =
            ((static_cast<int64_t>(month_index - MonthIndex(2010, 1)) * 2 + (call ? 0 : 1)) *
                 kStrikeSlots +
             listed.slot);
        c.instrument_id = std::to_string(p.code_base + n);
        char name[96];
        std::snprintf(name, sizeof(name), "%s%s%d月%lld", p.name.c_str(), call ? "购" : "沽", month,
                      static_cast<long long>(std::llround(strike * 1000)));
        c.name = name;
      } else {
        const std::string base = p.underlying_product.empty()
                                     ? p.product_id + TwoDigits(year) + TwoDigits(month)
                                     : u_instrument_id;
        c.instrument_id =
            p.naming == "dashed" ? base + "-" + cp + "-" + strike_text : base + cp + strike_text;
        const std::string base_name =
            p.underlying_product.empty() ? p.name + TwoDigits(year) + TwoDigits(month) : u_name;
        c.name = base_name + (call ? "购" : "沽") + strike_text;
      }
      c.symbol = p.exchange + "." + c.instrument_id;
      // A strike listed by an earlier window is held already.
      if (const int32_t index = Add(std::move(c)); index >= 0)
        options_of_[underlying].push_back(index);
    }
  }
}

// A first listing already builds each underlying's options in order. A later listing re-sorts
// every underlying's list by last day, strike and class.
void Catalogue::ExpandOptions(int32_t from_day, int32_t to_day, int64_t now,
                              const PriceAt& price_at) {
  const bool again = options_listed_;
  options_listed_ = true;
  ExpandOptionSeries(from_day, to_day, now, price_at);
  if (!again) return;
  // Series and strikes added to those listed before: in the order a single
  // listing gives them, by expiry, strike and class.
  for (auto& [underlying, options] : options_of_) {
    std::sort(options.begin(), options.end(), [this](int32_t a, int32_t b) {
      const Contract& x = contracts_[a];
      const Contract& y = contracts_[b];
      return std::tie(x.last_day, x.strike, x.option_class) <
             std::tie(y.last_day, y.strike, y.option_class);
    });
  }
}

// Options that follow their underlying get one series per future of the underlying product, listed
// on that future's list day. Other options take delivery months up to two years past `to_day`'s
// over a single underlying contract.
void Catalogue::ExpandOptionSeries(int32_t from_day, int32_t to_day, int64_t now,
                                   const PriceAt& price_at) {
  for (int32_t i = 0; i < static_cast<int32_t>(table_.products.size()); ++i) {
    const ProductSpec& p = table_.products[i];
    if (p.ins_class != kClassOption) continue;
    if (p.listing.follow_underlying) {
      const ProductSpec* up = table_.Find(p.exchange, p.underlying_product);
      const auto product = static_cast<int32_t>(up - table_.products.data());
      const std::vector<int32_t> futures = futures_of_[product];
      for (const int32_t f : futures) {
        const Contract& u = contracts_[f];
        const int m = MonthIndex(u.delivery_year, u.delivery_month);
        const int32_t last = LastTradeDay(p, p.last_trade, m);
        // Skips series outside the window, and those whose last day is not after the future's list
        // day.
        if (last < from_day || u.list_day > to_day || last <= u.list_day) continue;
        AddOptionSeries(i, f, m, u.list_day, to_day, now, price_at);
      }
      continue;
    }
    // Safe from recursion: the deferred window was cleared before this expansion began.
    const int32_t underlying = IndexOf(p.underlying);
    if (underlying < 0) continue;
    const CivilDate from = CivilFromDays(from_day);
    const CivilDate to = CivilFromDays(to_day);
    for (int m = MonthIndex(from.year, from.month); m <= MonthIndex(to.year + 2, to.month); ++m) {
      if (!InMonths(p, m)) continue;
      const int32_t last = LastTradeDay(p, p.last_trade, m);
      if (last < from_day) continue;
      const int32_t list = ListDay(p, m);
      if (list > to_day) continue;
      AddOptionSeries(i, underlying, m, list, to_day, now, price_at);
    }
  }
}

}  // namespace vexa::market
