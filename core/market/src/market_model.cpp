#include "vexa/market/market_model.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "exact_round.h"
#include "seeded_random.h"
#include "vexa/base/civil_date.h"
#include "vexa/market/main_roll.h"
#include "vexa/market/price_span.h"
#include "vexa/market/tick_round.h"

namespace vexa::market {
namespace {

constexpr double kTradingDaysPerYear = 252.0;
constexpr double kMeanReversion = 0.002;  // per day, towards the reference level

double Pow10(int decs) {
  static const double kPow[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  return kPow[std::clamp(decs, 0, 8)];
}

double Clean(double v, int decs) {
  const double scale = Pow10(decs + 1);
  return RoundHalfAway(v * scale) / scale;
}
double RoundTick(double x, double tick, int decs) {
  return Clean(RoundHalfAway(x / tick) * tick, decs);
}
double FloorTick(double x, double tick, int decs) {
  return Clean(FloorExact(x / tick + 1e-7) * tick, decs);
}
double CeilTick(double x, double tick, int decs) {
  return Clean(std::ceil(x / tick - 1e-7) * tick, decs);
}

double NormCdf(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// The simulated turnover of a minute: its volume at the average of its
// open, high, low and close (the typical price the settlement averages).
double TypicalTurnover(const Bar& b) {
  return static_cast<double>(b.volume) * (b.open + b.high + b.low + b.close) / 4.0;
}

// The average price of a tick's day so far: its last price before any volume.
double AverageOf(const Tick& t, double multiple) {
  return t.volume > 0 ? t.amount / (static_cast<double>(t.volume) * multiple) : t.last_price;
}

constexpr int kBookLevels = 5;
// Prices within this share of a tick of each other are the same price.
constexpr double kHalfTickShare = 0.5;
// The draws of a book: the first bid and two depths per level.
constexpr int kBookDraws = 1 + 2 * kBookLevels;

bool HasBook(const Contract& c, const ProductSpec& p) {
  return p.ins_class != kClassIndex && c.kind != ContractKind::kProductIndex;
}

// The five levels of a tick's book around `price`, from the next kBookDraws
// draws of `rng`.
void FillBook(const ProductSpec& p, double price, SeededRandom& rng, Tick& t) {
  const uint64_t depth_scale = static_cast<uint64_t>(std::clamp(p.volume / 4000.0, 5.0, 500.0));
  // A draw in [1, depth_scale] without a division.
  auto depth = [&] { return 1 + static_cast<int32_t>(((rng.Next() >> 32) * depth_scale) >> 32); };
  // No price lies below one tick: at the lowest price (an option far out of
  // the money) the best bid is that price, and the levels below it are
  // empty.
  const double lowest = p.price_tick * (1 - kHalfTickShare);
  const bool bid_at_price = (rng.Next() & 1) != 0 || price - p.price_tick < lowest;
  const double bid1 = bid_at_price ? price : price - p.price_tick;
  for (int level = 0; level < kBookLevels; ++level) {
    const double bid = bid1 - level * p.price_tick;
    t.ask_price[level] = Clean(bid1 + (level + 1) * p.price_tick, p.price_decs);
    t.bid_volume[level] = depth();
    t.ask_volume[level] = depth();
    if (bid < lowest) {
      t.bid_price[level] = NAN;
      t.bid_volume[level] = 0;
    } else {
      t.bid_price[level] = Clean(bid, p.price_decs);
    }
  }
}

// The ticks read for a minute that has none.
const Tick kNoTicks[kTicksPerMinute] = {};

}  // namespace

// Intraday shapes are drawn per path product, so futures that follow an
// index move with it inside the day too.
uint64_t MarketModel::ShapeHash(const ProductSpec& p) const {
  return HashText(catalogue_.table().products[p.path_product].Key());
}

namespace {

// Merges an earlier piece into a K-line built backwards in time.
void Prepend(Bar& b, const Bar& piece) {
  if (b.volume == 0 && std::isnan(b.close)) {
    b = piece;
    return;
  }
  b.datetime = piece.datetime;
  b.open = piece.open;
  b.high = std::max(b.high, piece.high);
  b.low = std::min(b.low, piece.low);
  b.volume += piece.volume;
  b.open_oi = piece.open_oi;
}

int64_t Key(int32_t contract, int32_t day) {
  return (static_cast<int64_t>(contract) << 32) | static_cast<uint32_t>(day);
}

// Monotone piecewise-linear map: keeps [lo, hi] (the open and close) and
// stretches the raw extremes onto the target high and low.
struct MonotoneMap {
  double raw_low, lo, hi, raw_high, low, high;
  double operator()(double x) const {
    if (x < lo) return lo - raw_low > 0 ? low + (x - raw_low) / (lo - raw_low) * (lo - low) : low;
    if (x > hi) return raw_high - hi > 0 ? hi + (x - hi) / (raw_high - hi) * (high - hi) : high;
    return x;
  }
};

// Splits `total` over weights so that the parts are whole and sum exactly.
void SplitVolume(int64_t total, const double* weights, int n, int64_t* out) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += weights[i];
  if (!(sum > 0)) {
    for (int i = 0; i < n; ++i) out[i] = 0;
    out[n - 1] = total;
    return;
  }
  double cum = 0;
  int64_t previous = 0;
  for (int i = 0; i < n; ++i) {
    cum += weights[i];
    const int64_t upto =
        i == n - 1 ? total : static_cast<int64_t>(FloorExact(total * (cum / sum) + 0.5));
    out[i] = upto - previous;
    previous = upto;
  }
}

int32_t MinutesOfDay(const SessionSpec& s, const TradingCalendar& calendar, int32_t day) {
  int32_t minutes = 0;
  for (const auto& p : s.day) minutes += (p.end - p.begin) / 60;
  if (!s.night.empty() && calendar.HasNightSession(day)) {
    for (const auto& p : s.night) minutes += (p.end - p.begin) / 60;
  }
  return minutes;
}

// Open interest of tick k of minute m on a day of `minutes` minutes that
// moves from `pre` to `close` linearly.
int64_t TickOpenInterest(int64_t pre, int64_t close, int32_t minutes, int32_t m, int k) {
  if (minutes <= 0) return close;
  return std::llround(static_cast<double>(pre) + static_cast<double>(close - pre) *
                                                     (m + (k + 1) / double(kTicksPerMinute)) /
                                                     minutes);
}

}  // namespace

struct MarketModel::ProductPath {
  std::vector<double> open, high, low, close;  // by calendar trading-day index
};

struct MarketModel::ContractDays {
  int32_t first_index = 0;  // calendar index of the list day
  int32_t last_index = 0;
  std::vector<DayBar> bars;  // computed from first_index on
};

struct MarketModel::MinuteDay {
  int32_t contract = 0;
  DaySchedule schedule;
  DayBar daily;
  std::vector<Bar> bars;
  std::vector<int64_t> volume_before;  // cumulative volume before each minute (size N + 1)
  std::vector<double> high_upto, low_upto;
  // Cumulative turnover before each minute (size N + 1): each minute trades
  // its volume at its typical price (MinuteAmount).
  std::vector<double> amount_before;
  double settlement = NAN;
  // The quote fields of the previous day and the day's price limits,
  // worked out at the first quote of the day (QuoteAt).
  struct PreviousDay {
    double pre_close = NAN;
    double pre_settlement = NAN;
    int64_t pre_open_interest = 0;
    double upper_limit = NAN;
    double lower_limit = NAN;
  };
  std::optional<PreviousDay> previous;
};

MarketModel::MarketModel(const Catalogue& catalogue, size_t minute_cache_days)
    : catalogue_(catalogue),
      calendar_(catalogue.calendar()),
      minute_cache_days_(std::max(minute_cache_days, kMinMinuteDays)) {}

MarketModel::~MarketModel() = default;

double MarketModel::Round(const ProductSpec& p, double price) const {
  return RoundTick(price, p.price_tick, p.price_decs);
}

double MarketModel::OptionPrice(bool call, double f, double k, double years, double vol) {
  if (!(f > 0) || !(k > 0)) return 0;
  const double sd = vol * std::sqrt(std::max(years, 1.0 / 365.0));
  const double d1 = (std::log(f / k) + 0.5 * sd * sd) / sd;
  const double d2 = d1 - sd;
  return call ? f * NormCdf(d1) - k * NormCdf(d2) : k * NormCdf(-d2) - f * NormCdf(-d1);
}

const MarketModel::ProductPath& MarketModel::Path(int32_t product) {
  product = catalogue_.table().products[product].path_product;
  auto& slot = paths_[product];
  if (slot) return *slot;
  const ProductTable& table = catalogue_.table();
  const ProductSpec& p = table.products[product];
  const int32_t n = calendar_.TradingDayCount();
  const int32_t ref = calendar_.IndexOf(calendar_.OnOrAfter(table.reference_day));
  const double sd = p.volatility / std::sqrt(kTradingDaysPerYear);
  const uint64_t hash = HashText(p.Key());
  std::vector<double> x(n, 0.0);
  for (int32_t i = 1; i < n; ++i) {
    SeededRandom rng(table.seed, hash, static_cast<uint64_t>(i), 1);
    x[i] = x[i - 1] * (1.0 - kMeanReversion) + sd * rng.Normal();
  }
  auto path = std::make_unique<ProductPath>();
  path->open.resize(n);
  path->high.resize(n);
  path->low.resize(n);
  path->close.resize(n);
  const double anchor = x[std::clamp(ref, 0, n - 1)];
  for (int32_t i = 0; i < n; ++i) {
    SeededRandom rng(table.seed, hash, static_cast<uint64_t>(i), 2);
    const double close = p.price * std::exp(x[i] - anchor);
    const double open = i == 0 ? close : path->close[i - 1] * std::exp(0.25 * sd * rng.Normal());
    path->open[i] = open;
    path->close[i] = close;
    path->high[i] = std::max(open, close) * std::exp(0.6 * sd * std::abs(rng.Normal()));
    path->low[i] = std::min(open, close) * std::exp(-0.6 * sd * std::abs(rng.Normal()));
  }
  slot = std::move(path);
  return *slot;
}

double MarketModel::LifecycleWeight(int32_t contract, int32_t trading_day) const {
  const Contract& c = catalogue_.at(contract);
  const ProductSpec& p = catalogue_.ProductOf(c);
  if (trading_day < c.list_day || trading_day > c.last_day) return 0;
  const double tau = c.last_day - trading_day;  // calendar days to the last trading day
  double peak = 75, width = 80;
  if (c.kind == ContractKind::kOption) {
    peak = 20, width = 45;
  } else if (p.listing.consecutive == 0) {
    peak = 45, width = 60;  // quarterly bond futures
  } else if (p.listing.consecutive <= 3) {
    peak = 12, width = 30;  // index futures: the front month leads
  }
  double w = std::exp(-((tau - peak) / width) * ((tau - peak) / width));
  if (tau < 20) w *= (tau + 1) / 21.0;
  if (!p.main_months.empty() && std::find(p.main_months.begin(), p.main_months.end(),
                                          c.delivery_month) == p.main_months.end()) {
    w *= 0.15;
  }
  return std::max(w, 1e-4);
}

int64_t MarketModel::OpenInterest(int32_t contract, int32_t day_index) {
  const Contract& c = catalogue_.at(contract);
  const ProductSpec& p = catalogue_.ProductOf(c);
  if (c.kind == ContractKind::kSecurity || day_index < 0) return 0;
  const int32_t day = calendar_.DayAt(day_index);
  double w = LifecycleWeight(contract, day);
  if (w <= 0) return 0;
  if (c.kind == ContractKind::kOption) {
    const ProductPath& path = Path(catalogue_.at(c.underlying).product);
    const double m = std::log(c.strike / path.close[day_index]);
    w *= std::exp(-m * m / (2 * 0.01)) + 0.05;
  }
  SeededRandom rng(catalogue_.table().seed, HashText(c.symbol), static_cast<uint64_t>(day_index),
                   3);
  return std::max<int64_t>(0, std::llround(p.open_interest * w * (1.0 + 0.05 * rng.Normal())));
}

int64_t MarketModel::DailyVolume(int32_t contract, int32_t day_index) {
  const Contract& c = catalogue_.at(contract);
  const ProductSpec& p = catalogue_.ProductOf(c);
  SeededRandom rng(catalogue_.table().seed, HashText(c.symbol), static_cast<uint64_t>(day_index),
                   4);
  const double noise = std::exp(0.35 * rng.Normal() - 0.06);
  if (c.kind == ContractKind::kSecurity) return std::llround(p.volume * noise);
  const int32_t day = calendar_.DayAt(day_index);
  double w = LifecycleWeight(contract, day);
  if (c.kind == ContractKind::kOption) {
    const ProductPath& path = Path(catalogue_.at(c.underlying).product);
    const double m = std::log(c.strike / path.close[day_index]);
    w *= std::exp(-m * m / (2 * 0.005)) + 0.02;
    return std::llround(p.volume * w * noise / 20.0);
  }
  return std::llround(p.volume * std::pow(w, 1.3) * noise);
}

const MarketModel::ContractDays& MarketModel::Days(int32_t contract, int32_t day_index) {
  auto& slot = days_[contract];
  const Contract& c = catalogue_.at(contract);
  const ProductSpec& p = catalogue_.ProductOf(c);
  if (!slot) {
    slot = std::make_unique<ContractDays>();
    slot->first_index = calendar_.IndexOf(calendar_.OnOrAfter(c.list_day));
    slot->last_index = calendar_.IndexOf(calendar_.OnOrBefore(c.last_day));
  }
  ContractDays& days = *slot;
  const ProductPath& path = Path(c.product);
  const SessionSpec& session = catalogue_.SessionOf(c);
  const int32_t upto = std::min(day_index, days.last_index);
  for (int32_t i = days.first_index + static_cast<int32_t>(days.bars.size()); i <= upto; ++i) {
    const int32_t day = calendar_.DayAt(i);
    const double factor = std::exp(c.basis * (c.last_day - day) / 365.0);
    double o = path.open[i] * factor, h = path.high[i] * factor;
    double l = path.low[i] * factor, cl = path.close[i] * factor;
    if (!days.bars.empty() && p.limit_ratio > 0) {
      // Keep the day inside the band that any settlement of the previous
      // day allows, so prices never leave the price limits.
      const DayBar& prev = days.bars.back();
      const bool security = c.kind == ContractKind::kSecurity;
      const double band_low = CeilTick((security ? prev.close : prev.high) * (1 - p.limit_ratio),
                                       p.price_tick, p.price_decs);
      const double band_high = FloorTick((security ? prev.close : prev.low) * (1 + p.limit_ratio),
                                         p.price_tick, p.price_decs);
      if (band_low <= band_high) {
        o = std::clamp(o, band_low, band_high);
        h = std::clamp(h, band_low, band_high);
        l = std::clamp(l, band_low, band_high);
        cl = std::clamp(cl, band_low, band_high);
      }
    }
    DayBar bar;
    bar.trading_day = day;
    bar.open = std::max(Round(p, o), p.price_tick);
    bar.close = std::max(Round(p, cl), p.price_tick);
    bar.high = std::max({Round(p, h), bar.open, bar.close});
    bar.low = std::min({std::max(Round(p, l), p.price_tick), bar.open, bar.close});
    bar.volume = DailyVolume(contract, i);
    bar.close_oi = OpenInterest(contract, i);
    bar.pre_open_interest = i > days.first_index ? days.bars.back().close_oi : 0;
    bar.open_oi = c.kind == ContractKind::kSecurity
                      ? 0
                      : TickOpenInterest(bar.pre_open_interest, bar.close_oi,
                                         MinutesOfDay(session, calendar_, day), 0, 0);
    days.bars.push_back(bar);
  }
  return days;
}

size_t MarketModel::LargestOpenInterest(const std::vector<int32_t>& futures, size_t from,
                                        int32_t day_index) {
  return LargestOpenInterestFrom(futures.size(), from, InterestOn(futures, day_index));
}

std::function<std::optional<int64_t>(size_t)> MarketModel::InterestOn(
    const std::vector<int32_t>& futures, int32_t day_index) {
  return [this, &futures, day_index](size_t k) -> std::optional<int64_t> {
    const int32_t day = calendar_.DayAt(day_index);
    const Contract& c = catalogue_.at(futures[k]);
    if (day < c.list_day || day > c.last_day) return std::nullopt;
    return day == c.list_day ? 0 : OpenInterest(futures[k], day_index - 1);
  };
}

int32_t MarketModel::MainContract(int32_t product, int32_t trading_day) {
  const auto products = static_cast<int32_t>(catalogue_.table().products.size());
  if (product < 0 || product >= products) return -1;
  int32_t index = calendar_.IndexOf(trading_day);
  if (index < 0) index = calendar_.IndexOf(calendar_.OnOrAfter(trading_day));
  // Futures added to the catalogue since change every product's roll.
  if (rolls_revision_ != catalogue_.futures_revision()) {
    main_rolls_.clear();
    rolls_revision_ = catalogue_.futures_revision();
  }
  if (main_rolls_.empty()) main_rolls_.resize(products);
  MainRoll& roll = main_rolls_[product];
  // A replay asks for the same day step after step.
  if (index >= roll.first_index &&
      index - roll.first_index < static_cast<int32_t>(roll.mains.size()))
    return roll.mains[index - roll.first_index];
  const std::vector<int32_t>& futures = catalogue_.FuturesOf(product);
  if (futures.empty() || index < 0) return -1;
  if (roll.first_index < 0) {
    // The catalogue holds every contract trading from the first expiry of
    // its window on, the first day the largest open interest is the real one
    // (before it, far months listed alone trade at the same token size).
    int32_t first_expiry = std::numeric_limits<int32_t>::max();
    for (const int32_t f : futures)
      first_expiry = std::min(first_expiry, catalogue_.at(f).last_day);
    roll.first_index = calendar_.IndexOf(calendar_.OnOrAfter(first_expiry));
    if (roll.first_index < 0) roll.first_index = calendar_.TradingDayCount();
  }
  if (index < roll.first_index) {
    const size_t best = LargestOpenInterest(futures, 0, index);
    return best < futures.size() ? futures[best] : -1;
  }
  // Each day's search starts at the latest main contract: the futures are in
  // delivery order, so earlier months are never looked at again.
  while (static_cast<int32_t>(roll.mains.size()) <= index - roll.first_index) {
    const int32_t i = roll.first_index + static_cast<int32_t>(roll.mains.size());
    const size_t best = NextMainContract(futures.size(), &roll.floor, InterestOn(futures, i));
    roll.mains.push_back(best < futures.size() ? futures[best] : -1);
  }
  return roll.mains[index - roll.first_index];
}

int32_t MarketModel::Resolve(int32_t contract, int32_t trading_day) {
  const Contract& c = catalogue_.at(contract);
  if (c.kind != ContractKind::kMain) return contract;
  return MainContract(c.product, trading_day);
}

int32_t MarketModel::SessionDayAt(int32_t contract, const SessionSpec& session, int64_t t) const {
  if (contract < static_cast<int32_t>(noted_days_.size())) {
    const NotedDay& noted = noted_days_[contract];
    if (t >= noted.begin && t < noted.end) return noted.trading_day;
  }
  return TradingDayAt(session, calendar_, t);
}

int32_t MarketModel::ResolveNoted(int32_t contract, int32_t trading_day) {
  if (contract < static_cast<int32_t>(noted_days_.size()) &&
      noted_days_[contract].trading_day == trading_day) {
    return noted_days_[contract].source;
  }
  return Resolve(contract, trading_day);
}

void MarketModel::NoteDay(int32_t contract, int32_t source, const DaySchedule& schedule) {
  // The span stands for the requested contract's sessions only when they are
  // its source's.
  if (&catalogue_.SessionOf(catalogue_.at(contract)) !=
      &catalogue_.SessionOf(catalogue_.at(source))) {
    return;
  }
  if (contract >= static_cast<int32_t>(noted_days_.size())) noted_days_.resize(contract + 1);
  noted_days_[contract] = {schedule.trading_day(), source, schedule.begin(), schedule.end()};
}

double MarketModel::OptionYears(const Contract& c, int32_t trading_day) const {
  return std::max(1.0, static_cast<double>(c.expire_datetime - LocalMidnight(trading_day)) /
                           kNanoPerDay) /
         365.0;
}

bool MarketModel::BaseDaily(int32_t contract, int32_t day_index, DayBar* out) {
  const Contract& c = catalogue_.at(contract);
  const ProductSpec& p = catalogue_.ProductOf(c);
  if (day_index < 0) return false;
  const int32_t day = calendar_.DayAt(day_index);
  if (day < c.list_day || day > c.last_day) return false;
  switch (c.kind) {
    case ContractKind::kFuture:
    case ContractKind::kSecurity: {
      const ContractDays& days = Days(contract, day_index);
      *out = days.bars[day_index - days.first_index];
      return true;
    }
    case ContractKind::kMain: {
      const int32_t main = MainContract(c.product, day);
      return main >= 0 && BaseDaily(main, day_index, out);
    }
    case ContractKind::kProductIndex: {
      const ProductPath& path = Path(c.product);
      DayBar bar;
      bar.trading_day = day;
      bar.open = Round(p, path.open[day_index]);
      bar.close = Round(p, path.close[day_index]);
      bar.high = std::max({Round(p, path.high[day_index]), bar.open, bar.close});
      bar.low = std::min({Round(p, path.low[day_index]), bar.open, bar.close});
      for (const int32_t f : catalogue_.FuturesOf(c.product)) {
        const Contract& fc = catalogue_.at(f);
        if (day < fc.list_day || day > fc.last_day) continue;
        bar.volume += DailyVolume(f, day_index);
        bar.close_oi += OpenInterest(f, day_index);
        if (day > fc.list_day) bar.pre_open_interest += OpenInterest(f, day_index - 1);
      }
      bar.open_oi = TickOpenInterest(bar.pre_open_interest, bar.close_oi,
                                     MinutesOfDay(catalogue_.SessionOf(c), calendar_, day), 0, 0);
      *out = bar;
      return true;
    }
    case ContractKind::kOption: {
      DayBar u;
      if (!BaseDaily(c.underlying, day_index, &u)) return false;
      const bool call = c.option_class == 1;
      const double years = OptionYears(c, day);
      auto price = [&](double s) {
        return std::max(Round(p, OptionPrice(call, s, c.strike, years, p.volatility)),
                        p.price_tick);
      };
      DayBar bar;
      bar.trading_day = day;
      bar.open = price(u.open);
      bar.close = price(u.close);
      bar.high = price(call ? u.high : u.low);
      bar.low = price(call ? u.low : u.high);
      bar.volume = DailyVolume(contract, day_index);
      bar.close_oi = OpenInterest(contract, day_index);
      bar.pre_open_interest = day > c.list_day ? OpenInterest(contract, day_index - 1) : 0;
      bar.open_oi = TickOpenInterest(bar.pre_open_interest, bar.close_oi,
                                     MinutesOfDay(catalogue_.SessionOf(c), calendar_, day), 0, 0);
      *out = bar;
      return true;
    }
  }
  return false;
}

bool MarketModel::Valid(int32_t contract) const {
  return contract >= 0 && contract < catalogue_.ListedCount();
}

bool MarketModel::Daily(int32_t contract, int32_t trading_day, DayBar* out) {
  if (!Valid(contract)) return false;
  return BaseDaily(contract, calendar_.IndexOf(trading_day), out);
}

const std::shared_ptr<MarketModel::MinuteDay>& MarketModel::Minutes(int32_t contract,
                                                                    int32_t trading_day) {
  if (contract >= static_cast<int32_t>(recent_minutes_.size()))
    recent_minutes_.resize(contract + 1);
  if (const RecentMinutes& recent = recent_minutes_[contract]; recent.trading_day == trading_day) {
    if (recent.entry != lru_.begin()) lru_.splice(lru_.begin(), lru_, recent.entry);
    return recent.entry->second;
  }
  const int64_t key = Key(contract, trading_day);
  if (auto it = minute_index_.find(key); it != minute_index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
  } else {
    std::shared_ptr<MinuteDay> day = BuildMinutes(contract, trading_day);
    lru_.emplace_front(key, std::move(day));
    minute_index_[key] = lru_.begin();
    while (lru_.size() > CachedDaysBound()) {
      const int64_t evicted = lru_.back().first;
      // A contract's slot may name the entry that leaves.
      RecentMinutes& slot = recent_minutes_[static_cast<int32_t>(evicted >> 32)];
      if (slot.trading_day == static_cast<int32_t>(evicted & 0xffffffff)) slot.trading_day = -1;
      minute_index_.erase(evicted);
      lru_.pop_back();
    }
  }
  // BuildMinutes may have grown the slots (an option asks for its underlying).
  RecentMinutes& slot = recent_minutes_[contract];
  if (!slot.asked) {
    slot.asked = true;
    ++asked_contracts_;
  }
  slot.trading_day = trading_day;
  slot.entry = lru_.begin();
  return lru_.begin()->second;
}

const std::vector<double>& MarketModel::SessionShape(int32_t minutes) {
  std::vector<double>& shape = session_shapes_[minutes];
  if (shape.empty()) {
    shape.resize(minutes);
    for (int32_t i = 0; i < minutes; ++i)
      shape[i] = 1.0 + 1.5 * std::exp(-i / 15.0) + 0.8 * std::exp(-(minutes - 1 - i) / 15.0);
  }
  return shape;
}

std::shared_ptr<MarketModel::MinuteDay> MarketModel::BuildMinutes(int32_t contract,
                                                                  int32_t trading_day) {
  const Contract& c = catalogue_.at(contract);
  const ProductSpec& p = catalogue_.ProductOf(c);
  const ProductTable& table = catalogue_.table();
  DayBar daily;
  if (!Daily(contract, trading_day, &daily)) return nullptr;
  auto md = std::make_shared<MinuteDay>();
  md->contract = contract;
  md->daily = daily;
  md->schedule = DaySchedule(catalogue_.SessionOf(c), calendar_, trading_day);
  const int32_t n = md->schedule.minutes();
  if (n <= 0) return nullptr;
  md->bars.resize(n);

  if (c.kind == ContractKind::kOption) {
    std::shared_ptr<MinuteDay> u = Minutes(c.underlying, trading_day);
    if (!u || u->schedule.minutes() != n) return nullptr;
    const bool call = c.option_class == 1;
    const double years = OptionYears(c, trading_day);
    auto price = [&](double s) {
      return std::max(Round(p, OptionPrice(call, s, c.strike, years, p.volatility)), p.price_tick);
    };
    for (int32_t m = 0; m < n; ++m) {
      const Bar& ub = u->bars[m];
      Bar& b = md->bars[m];
      b.open = price(ub.open);
      b.close = price(ub.close);
      b.high = price(call ? ub.high : ub.low);
      b.low = price(call ? ub.low : ub.high);
    }
  } else {
    // The product's shape of the day: a bridge from 0 to 0 with wicks,
    // shared by all contracts of the product so they move together.
    SeededRandom rng(table.seed, ShapeHash(p), static_cast<uint64_t>(trading_day), 101);
    std::vector<double> walk(n + 1, 0.0), up(n), down(n);
    for (int32_t k = 1; k <= n; ++k) walk[k] = walk[k - 1] + rng.Normal();
    for (int32_t k = 0; k < n; ++k)
      up[k] = std::abs(rng.Normal()), down[k] = std::abs(rng.Normal());
    double lo_b = 0, hi_b = 0;
    for (int32_t k = 0; k <= n; ++k) {
      walk[k] -= walk[n] * k / n;
      lo_b = std::min(lo_b, walk[k]);
      hi_b = std::max(hi_b, walk[k]);
    }
    const double o = daily.open, cl = daily.close;
    const double scale =
        0.5 * (daily.high - daily.low + p.price_tick) / std::max(hi_b - lo_b, 1e-9);
    const double eps = 1e-6 * p.price_tick;
    std::vector<double> raw(n + 1);
    for (int32_t k = 0; k <= n; ++k) raw[k] = o + (cl - o) * k / n + scale * walk[k];
    raw[0] = o;
    raw[n] = cl;
    std::vector<double> rh(n), rl(n);
    double raw_low = std::numeric_limits<double>::infinity(), raw_high = -raw_low;
    for (int32_t k = 0; k < n; ++k) {
      rh[k] = std::max(raw[k], raw[k + 1]) + 0.3 * scale * up[k] + eps;
      rl[k] = std::min(raw[k], raw[k + 1]) - 0.3 * scale * down[k] - eps;
      raw_low = std::min(raw_low, rl[k]);
      raw_high = std::max(raw_high, rh[k]);
    }
    const MonotoneMap map{raw_low,  std::min(o, cl), std::max(o, cl),
                          raw_high, daily.low,       daily.high};
    for (int32_t k = 0; k < n; ++k) {
      Bar& b = md->bars[k];
      b.open = Round(p, map(raw[k]));
      b.close = Round(p, map(raw[k + 1]));
      b.high = Round(p, map(rh[k]));
      b.low = Round(p, map(rl[k]));
    }
  }

  // Volume profile: busy after each session opens and before it closes.
  std::vector<double> weights(n);
  {
    SeededRandom rng(table.seed, ShapeHash(p), static_cast<uint64_t>(trading_day), 202);
    for (const auto& in : md->schedule.intervals()) {
      const int32_t len = static_cast<int32_t>((in.end - in.begin) / kNanoPerMinute);
      const std::vector<double>& shape = SessionShape(len);
      for (int32_t i = 0; i < len; ++i) {
        weights[in.first_minute + i] = shape[i] * std::exp(0.5 * rng.Normal());
      }
    }
  }
  std::vector<int64_t> volumes(n);
  SplitVolume(daily.volume, weights.data(), n, volumes.data());
  const double multiple = p.volume_multiple;
  md->volume_before.assign(n + 1, 0);
  md->amount_before.assign(n + 1, 0.0);
  md->high_upto.resize(n);
  md->low_upto.resize(n);
  double vwap_sum = 0;
  for (int32_t m = 0; m < n; ++m) {
    Bar& b = md->bars[m];
    b.datetime = md->schedule.MinuteStart(m);
    b.volume = volumes[m];
    b.open_oi = TickOpenInterest(daily.pre_open_interest, daily.close_oi, n, m, 0);
    b.close_oi =
        TickOpenInterest(daily.pre_open_interest, daily.close_oi, n, m, kTicksPerMinute - 1);
    md->volume_before[m + 1] = md->volume_before[m] + b.volume;
    md->high_upto[m] = m == 0 ? b.high : std::max(md->high_upto[m - 1], b.high);
    md->low_upto[m] = m == 0 ? b.low : std::min(md->low_upto[m - 1], b.low);
    const double turnover = TypicalTurnover(b);
    vwap_sum += turnover;
    md->amount_before[m + 1] = md->amount_before[m] + turnover * multiple;
  }
  if (c.kind == ContractKind::kSecurity) {
    md->settlement = daily.close;
  } else {
    md->settlement =
        daily.volume > 0 ? Round(p, vwap_sum / static_cast<double>(daily.volume)) : daily.close;
    md->settlement = std::clamp(md->settlement, daily.low, daily.high);
  }
  return md;
}

// Fills the ticks of one minute with their own prices, volume increments
// (in `volume`), open interest and depth; returns the minute's amount.
void MarketModel::BuildTicks(const Contract& c, const MinuteDay& day, int32_t minute, Tick* out,
                             int32_t full_from) {
  const ProductSpec& p = catalogue_.ProductOf(c);
  const ProductTable& table = catalogue_.table();
  const int32_t trading_day = day.schedule.trading_day();
  const Bar& bar = day.bars[minute];
  const int64_t start = day.schedule.MinuteStart(minute);
  double prices[kTicksPerMinute];

  if (c.kind == ContractKind::kOption) {
    std::shared_ptr<MinuteDay> u = Minutes(c.underlying, trading_day);
    Tick ut[kTicksPerMinute];
    if (u) {
      BuildTicks(catalogue_.at(c.underlying), *u, minute, ut, kTicksPerMinute);
    } else {
      for (auto& t : ut) t.last_price = NAN;
    }
    const bool call = c.option_class == 1;
    const double years = OptionYears(c, trading_day);
    for (int k = 0; k < kTicksPerMinute; ++k) {
      prices[k] =
          std::max(Round(p, OptionPrice(call, ut[k].last_price, c.strike, years, p.volatility)),
                   p.price_tick);
    }
  } else {
    SeededRandom rng(table.seed, ShapeHash(p), static_cast<uint64_t>(trading_day),
                     1000 + static_cast<uint64_t>(minute));
    constexpr int kLast = kTicksPerMinute - 1;
    double walk[kTicksPerMinute];
    walk[0] = 0;
    // Uniform steps (variance 1) are enough for a 120-step shape and much
    // cheaper than normal ones.
    for (int k = 1; k < kTicksPerMinute; ++k)
      walk[k] = walk[k - 1] + 3.4641016 * (rng.Uniform() - 0.5);
    double lo_b = 0, hi_b = 0;
    for (int k = 0; k < kTicksPerMinute; ++k) {
      walk[k] -= walk[kLast] * k / kLast;
      lo_b = std::min(lo_b, walk[k]);
      hi_b = std::max(hi_b, walk[k]);
    }
    const double lo = std::min(bar.open, bar.close), hi = std::max(bar.open, bar.close);
    const double scale = 0.5 * (bar.high - bar.low + p.price_tick) / std::max(hi_b - lo_b, 1e-9);
    const double eps = 1e-6 * p.price_tick;
    double raw[kTicksPerMinute];
    double raw_low = std::numeric_limits<double>::infinity(), raw_high = -raw_low;
    for (int k = 0; k < kTicksPerMinute; ++k) {
      raw[k] = bar.open + (bar.close - bar.open) * k / kLast + scale * walk[k];
    }
    raw[0] = bar.open;
    raw[kLast] = bar.close;
    // The minute's low and high must be reached inside the minute when the
    // bridge happens to stay between the open and close.
    const int low_at = 1 + static_cast<int>(rng.Next() % (kLast - 1));
    int high_at = 1 + static_cast<int>(rng.Next() % (kLast - 1));
    if (high_at == low_at) high_at = low_at == 1 ? 2 : low_at - 1;
    for (int k = 0; k < kTicksPerMinute; ++k)
      raw_low = std::min(raw_low, raw[k]), raw_high = std::max(raw_high, raw[k]);
    if (bar.low < lo && raw_low >= lo - eps) raw[low_at] = raw_low = lo - scale - eps;
    if (bar.high > hi && raw_high <= hi + eps) raw[high_at] = raw_high = hi + scale + eps;
    const MonotoneMap map{raw_low, lo, hi, raw_high, bar.low, bar.high};
    for (int k = 0; k < kTicksPerMinute; ++k) prices[k] = Round(p, map(raw[k]));
  }

  SeededRandom rng(table.seed, HashText(c.symbol), static_cast<uint64_t>(trading_day),
                   500000 + static_cast<uint64_t>(minute));
  double weights[kTicksPerMinute];
  for (int k = 0; k < kTicksPerMinute; ++k) {
    const double u = rng.Uniform();
    weights[k] = u < 0.55 ? u : 0.0;
  }
  // The first tick opens the minute at its open price and trades nothing:
  // its running totals are those the minutes before end on, so a
  // bar-driven replay reads it at each bar's open without the minute's other
  // ticks (FirstTickOfMinute).
  weights[0] = 0.0;
  int64_t volumes[kTicksPerMinute];
  SplitVolume(bar.volume, weights, kTicksPerMinute, volumes);
  const bool has_book = HasBook(c, p);
  for (int k = 0; k < kTicksPerMinute; ++k) {
    Tick& t = out[k];
    const bool whole = k >= full_from;
    if (whole) t = Tick{};
    t.datetime = start + k * kTickNano;
    t.last_price = prices[k];
    t.volume = volumes[k];
    t.open_interest = OpenInterestAt(c, day, minute, k);
    if (!has_book) continue;
    if (whole) {
      FillBook(p, prices[k], rng, t);
    } else {
      rng.Skip(kBookDraws);
    }
  }
}

void MarketModel::LastTickOfMinute(const Contract& c, const MinuteDay& day, int32_t minute,
                                   Tick* out) {
  const ProductSpec& p = catalogue_.ProductOf(c);
  const Bar& bar = day.bars[minute];
  constexpr int kLast = kTicksPerMinute - 1;
  Tick& t = *out;
  t = Tick{};
  t.datetime = bar.datetime + kLast * kTickNano;
  // The tick path ends on the minute's close and passes its high and low.
  t.last_price = bar.close;
  t.volume = day.volume_before[minute + 1];
  t.amount = day.amount_before[minute + 1];
  t.highest = day.high_upto[minute];
  t.lowest = day.low_upto[minute];
  t.average = AverageOf(t, p.volume_multiple);
  t.open_interest = OpenInterestAt(c, day, minute, kLast);
  DrawBooks(c, day.schedule.trading_day(), minute, kLast, 1, &t);
}

void MarketModel::FirstTickOfMinute(const Contract& c, const MinuteDay& day, int32_t minute,
                                    Tick* out) {
  const ProductSpec& p = catalogue_.ProductOf(c);
  const Bar& bar = day.bars[minute];
  Tick& t = *out;
  t = Tick{};
  t.datetime = bar.datetime;
  // The tick path starts on the minute's open; the first tick trades
  // nothing, so the totals are those before the minute.
  t.last_price = bar.open;
  t.volume = day.volume_before[minute];
  t.amount = day.amount_before[minute];
  t.highest = std::max(
      minute > 0 ? day.high_upto[minute - 1] : -std::numeric_limits<double>::infinity(), bar.open);
  t.lowest = std::min(
      minute > 0 ? day.low_upto[minute - 1] : std::numeric_limits<double>::infinity(), bar.open);
  t.average = AverageOf(t, p.volume_multiple);
  t.open_interest = OpenInterestAt(c, day, minute, 0);
  DrawBooks(c, day.schedule.trading_day(), minute, 0, 1, &t);
}

int64_t MarketModel::OpenInterestAt(const Contract& c, const MinuteDay& day, int32_t minute,
                                    int k) const {
  if (c.kind == ContractKind::kSecurity) return 0;
  return TickOpenInterest(day.daily.pre_open_interest, day.daily.close_oi, day.schedule.minutes(),
                          minute, k);
}

void MarketModel::WholeTick(const Contract& c, int32_t trading_day, int32_t minute, int k,
                            const Tick& without_book, Tick* out) {
  Tick& t = *out;
  t = Tick{};
  t.datetime = without_book.datetime;
  t.last_price = without_book.last_price;
  t.average = without_book.average;
  t.highest = without_book.highest;
  t.lowest = without_book.lowest;
  t.volume = without_book.volume;
  t.open_interest = without_book.open_interest;
  t.amount = without_book.amount;
  DrawBooks(c, trading_day, minute, k, 1, &t);
}

void MarketModel::DrawBooks(const Contract& c, int32_t trading_day, int32_t minute, int from,
                            int count, Tick* out) {
  const ProductSpec& p = catalogue_.ProductOf(c);
  if (!HasBook(c, p)) return;
  SeededRandom rng(catalogue_.table().seed, HashText(c.symbol), static_cast<uint64_t>(trading_day),
                   500000 + static_cast<uint64_t>(minute));
  // BuildTicks draws the volume weights, then one book per tick.
  rng.Skip(kTicksPerMinute + from * kBookDraws);
  for (int i = 0; i < count; ++i) FillBook(p, out[i].last_price, rng, out[i]);
}

std::vector<Bar> MarketModel::MinuteBars(int32_t contract, int32_t trading_day) {
  if (!Valid(contract)) return {};
  const int32_t source = Resolve(contract, trading_day);
  if (source < 0) return {};
  std::shared_ptr<MinuteDay> day = Minutes(source, trading_day);
  return day ? day->bars : std::vector<Bar>{};
}

void MarketModel::MinuteTicks(int32_t contract, int32_t trading_day, int32_t minute,
                              Tick out[kTicksPerMinute]) {
  const int32_t source = Valid(contract) ? Resolve(contract, trading_day) : -1;
  const Tick* ticks = source < 0 ? nullptr : CachedMinuteTicks(source, trading_day, minute);
  for (int k = 0; k < kTicksPerMinute; ++k) out[k] = ticks ? ticks[k] : Tick{};
}

const Tick* MarketModel::CachedMinuteTicks(int32_t source, int32_t trading_day, int32_t minute,
                                           int32_t full_from) {
  if (source >= static_cast<int32_t>(tick_minutes_.size())) tick_minutes_.resize(source + 1);
  std::unique_ptr<TickMinute>& slot = tick_minutes_[source];
  if (!slot) slot = std::make_unique<TickMinute>();
  TickMinute& cached = *slot;
  if (cached.trading_day == trading_day && cached.minute == minute) {
    // Ticks built without their books get them drawn: the rest of a tick
    // is the same either way.
    if (cached.full_from > full_from) {
      DrawBooks(catalogue_.at(source), trading_day, minute, full_from, cached.full_from - full_from,
                cached.ticks.data() + full_from);
      cached.full_from = full_from;
    }
    return cached.ticks.data();
  }
  std::shared_ptr<MinuteDay> day = Minutes(source, trading_day);
  if (!day || minute < 0 || minute >= day->schedule.minutes()) return nullptr;
  Tick* out = cached.ticks.data();
  // Marked valid only once filled.
  cached.trading_day = -1;
  const Contract& c = catalogue_.at(source);
  const double multiple = catalogue_.ProductOf(c).volume_multiple;
  BuildTicks(c, *day, minute, out, full_from);
  ++minutes_built_;
  // The minute's turnover is spread over its ticks by their volume times
  // price; the last tick ends exactly on the minute's running total.
  double traded[kTicksPerMinute];
  double traded_sum = 0;
  for (int k = 0; k < kTicksPerMinute; ++k) {
    traded_sum += static_cast<double>(out[k].volume) * out[k].last_price;
    traded[k] = traded_sum;
  }
  const double amount_before = day->amount_before[minute];
  const double minute_amount = TypicalTurnover(day->bars[minute]) * multiple;
  int64_t volume = day->volume_before[minute];
  double high = minute > 0 ? day->high_upto[minute - 1] : -std::numeric_limits<double>::infinity();
  double low = minute > 0 ? day->low_upto[minute - 1] : std::numeric_limits<double>::infinity();
  for (int k = 0; k < kTicksPerMinute; ++k) {
    Tick& t = out[k];
    volume += t.volume;
    high = std::max(high, t.last_price);
    low = std::min(low, t.last_price);
    t.volume = volume;
    t.amount = k == kTicksPerMinute - 1 ? day->amount_before[minute + 1]
               : traded_sum > 0         ? amount_before + minute_amount * (traded[k] / traded_sum)
                                        : amount_before;
    t.highest = high;
    t.lowest = low;
    t.average = AverageOf(t, multiple);
  }
  // At the minute's end the day's extremes are those of its minute bars, as
  // the next minute starts from them: the tick path misses its bar's high or
  // low when the point added for the low lands on its highest tick (or the
  // other way round).
  out[kTicksPerMinute - 1].highest = day->high_upto[minute];
  out[kTicksPerMinute - 1].lowest = day->low_upto[minute];
  cached.trading_day = trading_day;
  cached.minute = minute;
  cached.full_from = full_from;
  return out;
}

double MarketModel::Settlement(int32_t contract, int32_t trading_day) {
  if (!Valid(contract)) return NAN;
  const int32_t source = Resolve(contract, trading_day);
  if (source < 0) return NAN;
  std::shared_ptr<MinuteDay> day = Minutes(source, trading_day);
  return day ? day->settlement : NAN;
}

void MarketModel::FillPreviousDay(int32_t source, int32_t day, MinuteDay& md) {
  const Contract& c = catalogue_.at(source);
  const ProductSpec& p = catalogue_.ProductOf(c);
  MinuteDay::PreviousDay out;
  const int32_t prev = calendar_.PrevTradingDay(day);
  DayBar pre;
  if (prev >= c.list_day && Daily(source, prev, &pre)) {
    out.pre_close = pre.close;
    out.pre_settlement = c.kind == ContractKind::kSecurity ? pre.close : Settlement(source, prev);
    out.pre_open_interest = pre.close_oi;
  } else {
    out.pre_close = out.pre_settlement = md.daily.open;
  }
  if (p.limit_ratio > 0) {
    if (c.kind == ContractKind::kSecurity) {
      out.upper_limit = Round(p, out.pre_close * (1 + p.limit_ratio));
      out.lower_limit = Round(p, out.pre_close * (1 - p.limit_ratio));
    } else if (c.kind == ContractKind::kOption) {
      double base = out.pre_settlement;
      DayBar u;
      if (Daily(c.underlying, prev, &u)) base = u.close;
      out.upper_limit = Round(p, out.pre_settlement + base * p.limit_ratio);
      out.lower_limit = std::max(p.price_tick, Round(p, out.pre_settlement - base * p.limit_ratio));
    } else {
      out.upper_limit =
          FloorTick(out.pre_settlement * (1 + p.limit_ratio), p.price_tick, p.price_decs);
      out.lower_limit =
          CeilTick(out.pre_settlement * (1 - p.limit_ratio), p.price_tick, p.price_decs);
    }
  }
  md.previous = out;
}

QuoteData MarketModel::QuoteAt(int32_t contract, int64_t t) {
  QuoteData q;
  if (!Valid(contract)) return q;
  const Contract& requested = catalogue_.at(contract);
  const SessionSpec& session = catalogue_.SessionOf(requested);
  int32_t day = SessionDayAt(contract, session, t);
  bool finished = false;
  if (requested.PastLastDay(day)) {
    day = calendar_.OnOrBefore(requested.last_day);
    finished = true;
  }
  const int32_t source = ResolveNoted(contract, day);
  if (source < 0) return q;
  const Contract& c = catalogue_.at(source);
  if (day < c.list_day) return q;
  // Read through a pointer: no more than an option's underlying day is built
  // before the previous day's fields, and the day is held while those are
  // worked out.
  MinuteDay* md = Minutes(source, day).get();
  if (!md) return q;
  if (!finished) NoteDay(contract, source, md->schedule);
  const DaySchedule& schedule = md->schedule;
  finished = finished || t >= schedule.end();
  const int64_t tick = finished ? schedule.ticks() - 1 : schedule.LastTickAt(t);
  if (tick < 0) return q;
  // A continuous symbol and the contract it stands for are asked for at
  // the same instant: the second answer is the first one again.
  if (last_quote_.source == source && last_quote_.trading_day == day && last_quote_.tick == tick &&
      last_quote_.finished == finished) {
    q = last_quote_.quote;
    return q;
  }
  const int32_t minute = static_cast<int32_t>(tick / kTicksPerMinute);
  const int32_t k = static_cast<int32_t>(tick % kTicksPerMinute);
  if (k == kTicksPerMinute - 1 && c.kind != ContractKind::kOption) {
    // A bar-driven replay reads the last tick of a minute before a pause: it
    // needs no other tick of the minute.
    LastTickOfMinute(c, *md, minute, &q);
  } else if (k == 0 && c.kind != ContractKind::kOption) {
    // A bar-driven replay reads a minute's first tick when a bar opens.
    FirstTickOfMinute(c, *md, minute, &q);
  } else if (k == 0) {
    // An option's first tick: the minute's other ticks need no book.
    const Tick* ticks = CachedMinuteTicks(source, day, minute, kTicksPerMinute);
    if (ticks == nullptr) return q;
    WholeTick(c, day, minute, 0, ticks[0], &q);
  } else {
    const Tick* ticks = CachedMinuteTicks(source, day, minute, k);
    if (ticks == nullptr) return q;
    static_cast<Tick&>(q) = ticks[k];
  }
  q.source = source;
  q.trading_day = day;
  q.open = md->daily.open;
  if (finished) {
    q.close = md->daily.close;
    q.settlement = md->settlement;
  }
  std::shared_ptr<MinuteDay> held;
  if (!md->previous) {
    held = Minutes(source, day);
    FillPreviousDay(source, day, *held);
  }
  const MinuteDay::PreviousDay& previous = *md->previous;
  q.pre_close = previous.pre_close;
  q.pre_settlement = previous.pre_settlement;
  q.pre_open_interest = previous.pre_open_interest;
  q.upper_limit = previous.upper_limit;
  q.lower_limit = previous.lower_limit;
  last_quote_.source = source;
  last_quote_.trading_day = day;
  last_quote_.tick = tick;
  last_quote_.finished = finished;
  last_quote_.quote = q;
  return q;
}

std::vector<Tick> MarketModel::Ticks(int32_t contract, int64_t after, int64_t upto,
                                     int32_t max_count) {
  std::vector<Tick> out;
  Ticks(contract, after, upto, max_count, &out);
  return out;
}

void MarketModel::Ticks(int32_t contract, int64_t after, int64_t upto, int32_t max_count,
                        std::vector<Tick>* ticks_out, bool books) {
  std::vector<Tick>& out = *ticks_out;
  out.clear();
  if (max_count <= 0 || upto <= after || !Valid(contract)) return;
  const Contract& requested = catalogue_.at(contract);
  const SessionSpec& session = catalogue_.SessionOf(requested);
  int32_t day = SessionDayAt(contract, session, upto);
  if (requested.kind != ContractKind::kMain)
    day = std::min(day, calendar_.OnOrBefore(requested.last_day));
  // Most calls ask for the few ticks since the last step; larger answers grow.
  out.reserve(std::min<size_t>(static_cast<size_t>(max_count), kTicksPerMinute));
  while (static_cast<int32_t>(out.size()) < max_count) {
    const int32_t source = ResolveNoted(contract, day);
    if (source < 0 || day < catalogue_.at(source).list_day) break;
    // Building a minute builds at most an option's underlying day.
    const MinuteDay* md = Minutes(source, day).get();
    if (md) {
      if (md->schedule.end() <= after) break;
      int64_t g = md->schedule.LastTickAt(upto);
      while (g >= 0 && static_cast<int32_t>(out.size()) < max_count) {
        // A minute whose newest tick wanted is not after `after` has none
        // to give: it need not be built.
        if (md->schedule.TickTime(g) <= after) break;
        const int32_t minute = static_cast<int32_t>(g / kTicksPerMinute);
        const Tick* cached = CachedMinuteTicks(source, day, minute, books ? 0 : kTicksPerMinute);
        const Tick* ticks = cached ? cached : kNoTicks;
        for (int k = static_cast<int>(g % kTicksPerMinute); k >= 0; --k, --g) {
          if (ticks[k].datetime <= after || static_cast<int32_t>(out.size()) >= max_count) {
            g = -1;
            break;
          }
          out.push_back(ticks[k]);
        }
      }
      if (md->schedule.begin() <= after) break;
    }
    day = calendar_.PrevTradingDay(day);
    if (day < calendar_.FirstDay()) break;
  }
  std::reverse(out.begin(), out.end());
}

void MarketModel::DrawBooksOf(int32_t contract, std::vector<Tick>* ticks) {
  if (!Valid(contract)) return;
  const SessionSpec& session = catalogue_.SessionOf(catalogue_.at(contract));
  for (Tick& tick : *ticks) {
    const int32_t day = SessionDayAt(contract, session, tick.datetime);
    const int32_t source = ResolveNoted(contract, day);
    const MinuteDay* md = source < 0 ? nullptr : Minutes(source, day).get();
    const int64_t g = md ? md->schedule.LastTickAt(tick.datetime) : -1;
    if (g < 0) continue;
    const Tick bare = tick;
    WholeTick(catalogue_.at(source), day, static_cast<int32_t>(g / kTicksPerMinute),
              static_cast<int>(g % kTicksPerMinute), bare, &tick);
  }
}

int64_t MarketModel::CountTicks(int32_t contract, int64_t after, int64_t upto, int64_t limit) {
  // The days Ticks reads, each counted on its tick grid.
  if (upto <= after || !Valid(contract)) return 0;
  const Contract& requested = catalogue_.at(contract);
  const SessionSpec& session = catalogue_.SessionOf(requested);
  int32_t day = SessionDayAt(contract, session, upto);
  if (requested.kind != ContractKind::kMain)
    day = std::min(day, calendar_.OnOrBefore(requested.last_day));
  int64_t count = 0;
  while (count <= limit) {
    const int32_t source = ResolveNoted(contract, day);
    if (source < 0 || day < catalogue_.at(source).list_day) break;
    if (const MinuteDay* md = Minutes(source, day).get()) {
      const DaySchedule& schedule = md->schedule;
      if (schedule.end() <= after) break;
      count +=
          std::max<int64_t>(0, schedule.LastTickAt(upto) - schedule.FirstTickFrom(after + 1) + 1);
      if (schedule.begin() <= after) break;
    }
    day = calendar_.PrevTradingDay(day);
    if (day < calendar_.FirstDay()) break;
  }
  return count;
}

int64_t MarketModel::CountKlines(int32_t contract, int64_t duration, int64_t after, int64_t upto,
                                 int64_t limit) {
  if (duration < kTickNano || duration % kNanoPerDay == 0 || !Valid(contract)) return 0;
  // The bars wanted are those of keys first_key up to end_key (excluded):
  // each one that holds a tick is a row. Ticks lie on a grid finer than a
  // bar inside a session period, so the keys between a period's first and
  // last tick all hold one.
  const int64_t first_key = BarKey(after, duration) + 1;
  const int64_t end_key =
      BarKey(upto == std::numeric_limits<int64_t>::max() ? upto : upto + 1, duration);
  if (first_key >= end_key) return 0;
  const int64_t lo = first_key * duration - kLocalOffsetNano;
  const int64_t hi = end_key * duration - kLocalOffsetNano - 1;
  // The days Klines reads.
  const Contract& requested = catalogue_.at(contract);
  int32_t end_day = SessionDayAt(contract, catalogue_.SessionOf(requested), hi);
  if (requested.PastLastDay(end_day)) end_day = calendar_.OnOrBefore(requested.last_day);
  int64_t count = 0;
  int64_t oldest_key = std::numeric_limits<int64_t>::max();  // the oldest key counted
  for (int32_t day = end_day; count <= limit && day >= requested.list_day;
       day = calendar_.PrevTradingDay(day)) {
    const int32_t source = Resolve(contract, day);
    if (source < 0) break;
    const MinuteDay* md = Minutes(source, day).get();
    if (md == nullptr) continue;
    const DaySchedule& schedule = md->schedule;
    if (schedule.end() <= lo) break;
    const auto& periods = schedule.intervals();
    for (auto period = periods.rbegin(); period != periods.rend(); ++period) {
      const int64_t first = schedule.FirstTickFrom(std::max(period->begin, lo));
      const int64_t last = schedule.LastTickAt(std::min(period->end - 1, hi));
      if (first > last) continue;
      const int64_t newest = BarKey(schedule.TickTime(last), duration);
      const int64_t oldest = BarKey(schedule.TickTime(first), duration);
      count += newest - oldest + (newest == oldest_key ? 0 : 1);
      oldest_key = oldest;
    }
  }
  return count;
}

bool MarketModel::Span(int32_t contract, int64_t after, int64_t upto, Bar* out) {
  // A backtest step spans at most a trading day: its ticks fit this many.
  constexpr int32_t kMaxSpanTicks = 1 << 20;
  return SpanOfTicks(Ticks(contract, after, upto, kMaxSpanTicks), out);
}

std::vector<Bar> MarketModel::Klines(int32_t contract, int64_t duration, int64_t end_time,
                                     int32_t count) {
  std::vector<Bar> out;
  Klines(contract, duration, end_time, count, &out);
  return out;
}

void MarketModel::Klines(int32_t contract, int64_t duration, int64_t end_time, int32_t count,
                         std::vector<Bar>* bars_out) {
  std::vector<Bar>& out = *bars_out;  // newest first while building
  out.clear();
  if (count <= 0 || duration <= 0 || !Valid(contract)) return;
  const Contract& requested = catalogue_.at(contract);
  const SessionSpec& session = catalogue_.SessionOf(requested);
  int32_t end_day = SessionDayAt(contract, session, end_time);
  const bool past_life = requested.PastLastDay(end_day);
  if (past_life) end_day = calendar_.OnOrBefore(requested.last_day);
  const int32_t first_day = requested.list_day;

  if (duration % kNanoPerDay == 0) {
    const int64_t days_per_bar = duration / kNanoPerDay;
    int32_t index = calendar_.IndexOf(end_day);
    int64_t group = -1;
    Bar current;
    for (; index >= 0 && calendar_.DayAt(index) >= first_day; --index) {
      const int32_t day = calendar_.DayAt(index);
      Bar piece;
      DayBar d;
      const QuoteData q = (!past_life && index == calendar_.IndexOf(end_day))
                              ? QuoteAt(contract, end_time)
                              : QuoteData{};
      if (q.datetime != 0 && std::isnan(q.close)) {
        // The day in progress: what has traded so far.
        piece = {LocalMidnight(day), q.open,   q.highest, q.lowest,
                 q.last_price,       q.volume, 0,         q.open_interest};
        DayBar full;
        if (Daily(contract, day, &full)) piece.open_oi = full.open_oi;
      } else if (Daily(contract, day, &d)) {
        piece = {LocalMidnight(day), d.open,    d.high,    d.low, d.close,
                 d.volume,           d.open_oi, d.close_oi};
      } else {
        continue;
      }
      const int64_t g = index / days_per_bar;
      if (g != group) {
        if (group >= 0) {
          out.push_back(current);
          if (static_cast<int32_t>(out.size()) >= count) break;
        }
        group = g;
        current = piece;
      } else {
        Prepend(current, piece);
      }
    }
    if (group >= 0 && static_cast<int32_t>(out.size()) < count) out.push_back(current);
    std::reverse(out.begin(), out.end());
    return;
  }

  const bool whole_minutes = duration % kNanoPerMinute == 0;
  // From a minute's first tick to its last.
  constexpr int64_t kMinuteSpan = (kTicksPerMinute - 1) * kTickNano;
  const int64_t upto = past_life ? std::numeric_limits<int64_t>::max() : end_time;
  auto key_of = [duration](int64_t t) { return BarKey(t, duration); };
  // The newest piece is the last tick at `upto` of the end day: when the
  // same bars were asked for at an earlier tick of that day, they are
  // brought forward instead of built anew.
  const int32_t end_source = ResolveNoted(contract, end_day);
  std::shared_ptr<MinuteDay> end_minutes =
      end_source >= 0 && end_day >= first_day ? Minutes(end_source, end_day) : nullptr;
  const int64_t end_tick = end_minutes ? end_minutes->schedule.LastTickAt(upto) : -1;
  auto forming = forming_.end();
  if (end_tick >= 0) {
    forming = forming_.try_emplace({contract, duration}).first;
    FormingKlines& known = forming->second;
    known.used = ++forming_clock_;
    if (known.count == count && known.source == end_source && known.day == end_day &&
        known.minutes == end_minutes && ExtendForming(known, duration, whole_minutes, end_tick)) {
      out = known.bars;
      return;
    }
  }
  int64_t key = std::numeric_limits<int64_t>::min();
  Bar current;
  bool done = false;
  // Takes the next piece back in time; false once `count` bars are built.
  auto feed = [&](const Bar& piece) {
    const int64_t k = key_of(piece.datetime);
    if (k != key) {
      if (key != std::numeric_limits<int64_t>::min()) {
        out.push_back(current);
        if (static_cast<int32_t>(out.size()) >= count) return false;
      }
      key = k;
      current = piece;
      current.datetime = k * duration - kLocalOffsetNano;
    } else {
      const int64_t start = current.datetime;
      Prepend(current, piece);
      current.datetime = start;
    }
    return true;
  };
  for (int32_t day = end_day; !done && day >= first_day; day = calendar_.PrevTradingDay(day)) {
    const int32_t source = Resolve(contract, day);
    if (source < 0) break;
    std::shared_ptr<MinuteDay> md = Minutes(source, day);
    if (!md) continue;
    const int64_t last_tick = md->schedule.LastTickAt(upto);
    if (last_tick < 0) continue;
    for (int32_t m = static_cast<int32_t>(last_tick / kTicksPerMinute); !done && m >= 0; --m) {
      const bool partial =
          m == last_tick / kTicksPerMinute && last_tick % kTicksPerMinute != kTicksPerMinute - 1;
      // A whole minute inside one bar adds what its ticks add: its minute
      // bar. Only a minute a bar starts in is read tick by tick, so a bar
      // costs its minutes, not its ticks.
      const int64_t minute_start = md->bars[m].datetime;
      if (!partial &&
          (whole_minutes || key_of(minute_start) == key_of(minute_start + kMinuteSpan))) {
        done = !feed(md->bars[m]);
        continue;
      }
      const Contract& c = catalogue_.at(source);
      if (partial && last_tick % kTicksPerMinute == 0 && c.kind != ContractKind::kOption) {
        done = !feed(OpeningPiece(c, *md, m));
        continue;
      }
      // Tick by tick, newest first, read in place from the minute cache;
      // a bar needs no order book.
      const Tick* cached = CachedMinuteTicks(source, day, m, kTicksPerMinute);
      const Tick* ticks = cached ? cached : kNoTicks;
      const int top = partial ? static_cast<int>(last_tick % kTicksPerMinute) : kTicksPerMinute - 1;
      for (int k = top; k >= 0 && !done; --k) {
        const int64_t before = k > 0 ? ticks[k - 1].volume : md->volume_before[m];
        const Tick& t = ticks[k];
        done = !feed({t.datetime, t.last_price, t.last_price, t.last_price, t.last_price,
                      t.volume - before, t.open_interest, t.open_interest});
      }
    }
  }
  if (!done && key != std::numeric_limits<int64_t>::min()) out.push_back(current);
  std::reverse(out.begin(), out.end());
  if (forming != forming_.end()) {
    forming->second = {count, end_source,    end_day, end_tick, std::move(end_minutes),
                       out,   forming_clock_};
    if (forming_bounded_) TrimForming(forming);
  }
}

int64_t MarketModel::forming_bars() const {
  int64_t bars = 0;
  for (const auto& [key, forming] : forming_) bars += forming.count;
  return bars;
}

void MarketModel::TrimForming(FormingMap::iterator kept) {
  // Only a rebuild calls this: the walk over the few series costs little
  // beside it. Counted at their length, the bars of a series cannot grow
  // while it is brought forward tick by tick.
  int64_t bars = forming_bars();
  while (!forming_.empty() && (forming_.size() > kFormingSeries || bars > kFormingBars)) {
    auto oldest = forming_.begin();
    for (auto it = forming_.begin(); it != forming_.end(); ++it) {
      if (it != kept && (oldest == kept || it->second.used < oldest->second.used)) oldest = it;
    }
    const bool last = oldest == kept;
    bars -= oldest->second.count;
    forming_.erase(oldest);
    if (last) return;
  }
}

Bar MarketModel::OpeningPiece(const Contract& c, const MinuteDay& day, int32_t minute) const {
  // A bar that has just opened: its first tick, which trades nothing.
  const Bar& bar = day.bars[minute];
  const int64_t oi = OpenInterestAt(c, day, minute, 0);
  return {bar.datetime, bar.open, bar.open, bar.open, bar.open, 0, oi, oi};
}

bool MarketModel::OpenMinute(FormingKlines& forming, int64_t duration, int32_t minute) {
  // A bar-driven replay asks at the first tick of every minute: the minute
  // before is now whole, and a rescan would read it from its minute bar.
  // Only the bar that holds it and the one that opens are built again, the
  // same way and in the same order as a rescan builds them.
  if (minute == 0 || forming.last_tick / kTicksPerMinute != minute - 1) return false;
  const Contract& c = catalogue_.at(forming.source);
  if (c.kind == ContractKind::kOption) return false;
  const MinuteDay& day = *forming.minutes;
  const int64_t open_key = BarKey(day.bars[minute].datetime, duration);
  const int64_t whole_key = BarKey(day.bars[minute - 1].datetime, duration);
  const auto starts = [duration](int64_t key) { return key * duration - kLocalOffsetNano; };
  if (BarKey(forming.bars.back().datetime, duration) != whole_key) return false;
  Bar opening = OpeningPiece(c, day, minute);
  opening.datetime = starts(open_key);
  Bar whole;
  bool whole_started = false;
  if (open_key != whole_key) {
    whole = day.bars[minute - 1];
    whole.datetime = starts(whole_key);
    whole_started = true;
  }
  Bar& merged = whole_started ? whole : opening;
  int32_t m = whole_started ? minute - 2 : minute - 1;
  for (; m >= 0 && BarKey(day.bars[m].datetime, duration) == whole_key; --m) {
    Prepend(merged, day.bars[m]);
    merged.datetime = starts(whole_key);
  }
  // A bar that reaches back into the day before is left to a rescan.
  if (m < 0) return false;
  if (whole_started) {
    forming.bars.back() = whole;
    if (static_cast<int32_t>(forming.bars.size()) == forming.count)
      forming.bars.erase(forming.bars.begin());
    forming.bars.push_back(opening);
  } else {
    forming.bars.back() = opening;
  }
  forming.last_tick = static_cast<int64_t>(minute) * kTicksPerMinute;
  return true;
}

bool MarketModel::ExtendForming(FormingKlines& forming, int64_t duration, bool whole_minutes,
                                int64_t last_tick) {
  if (forming.bars.empty() || last_tick < forming.last_tick) return false;
  if (last_tick == forming.last_tick) return true;
  const int64_t minute = last_tick / kTicksPerMinute;
  const int top = static_cast<int>(last_tick % kTicksPerMinute);
  if (whole_minutes && top == 0) return OpenMinute(forming, duration, static_cast<int32_t>(minute));
  // A rescan reads a whole minute from its minute bar, not from its ticks.
  if (whole_minutes && top == kTicksPerMinute - 1) return false;
  const int64_t known_minute = forming.last_tick / kTicksPerMinute;
  const int known_top = static_cast<int>(forming.last_tick % kTicksPerMinute);
  int from = 0;
  if (minute == known_minute) {
    from = known_top + 1;
  } else if (minute != known_minute + 1 || known_top != kTicksPerMinute - 1) {
    return false;
  }
  const Tick* ticks =
      CachedMinuteTicks(forming.source, forming.day, static_cast<int32_t>(minute), kTicksPerMinute);
  if (ticks == nullptr) return false;
  Bar bar = forming.bars.back();
  if (BarKey(ticks[top].datetime, duration) != BarKey(bar.datetime, duration)) return false;
  // With positive prices only, max and min give the same bits in whatever
  // order the pieces are merged, so the bar equals the one a rescan builds.
  if (!(bar.low > 0) || !(bar.high > 0) || std::isnan(bar.close)) return false;
  for (int k = from; k <= top; ++k) {
    const double price = ticks[k].last_price;
    if (!(price > 0)) return false;
    bar.high = std::max(bar.high, price);
    bar.low = std::min(bar.low, price);
    bar.volume +=
        ticks[k].volume - (k > 0 ? ticks[k - 1].volume : forming.minutes->volume_before[minute]);
  }
  bar.close = ticks[top].last_price;
  bar.close_oi = ticks[top].open_interest;
  forming.bars.back() = bar;
  forming.last_tick = last_tick;
  return true;
}

}  // namespace vexa::market
