// The seeded hierarchical price process of the simulated exchange.
//
// Per product a daily log random walk (with weak mean reversion) anchored at
// the table's reference price; per futures contract the product path times
// a carry factor, kept inside the daily price limits and rounded to the
// tick. Each trading day's minute path is a bridge from the day's open to
// its close, mapped monotonically so that its extremes are the day's high
// and low; each minute's 120 ticks (500 ms) are bridged the same way through
// the minute's open, high, low and close. Monotone maps and tick rounding
// preserve extremes, so ticks, K-lines of any duration and daily bars agree
// with each other, and a daily bar never needs its minutes or ticks.
// Options are priced from their underlying (Black-76, zero rate) with the
// time to expiry fixed per trading day, which keeps the same agreement.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vexa/base/time.h"
#include "vexa/market/contract_catalogue.h"
#include "vexa/market/day_schedule.h"

namespace vexa::market {

struct DayBar {
  int32_t trading_day = 0;
  double open = NAN;
  double high = NAN;
  double low = NAN;
  double close = NAN;
  int64_t volume = 0;
  int64_t open_oi = 0;   // at the day's first tick
  int64_t close_oi = 0;  // at the close
  int64_t pre_open_interest = 0;
};

// The index of the intraday bar of `duration` that holds instant `t`: bars
// start at multiples of the duration from local midnight, the bar of index
// k at k * duration - kLocalOffsetNano.
inline int64_t BarKey(int64_t t, int64_t duration) {
  const int64_t local = t + kLocalOffsetNano;
  return local >= 0 ? local / duration : (local - duration + 1) / duration;
}

// One K-line: rows of every duration share it.
struct Bar {
  int64_t datetime = 0;  // start of the bar
  double open = NAN;
  double high = NAN;
  double low = NAN;
  double close = NAN;
  int64_t volume = 0;
  int64_t open_oi = 0;
  int64_t close_oi = 0;
};

struct Tick {
  int64_t datetime = 0;
  double last_price = NAN;
  double average = NAN;
  double highest = NAN;
  double lowest = NAN;
  int64_t volume = 0;  // cumulative over the trading day
  int64_t open_interest = 0;
  double amount = NAN;  // cumulative over the trading day
  double bid_price[5] = {NAN, NAN, NAN, NAN, NAN};
  double ask_price[5] = {NAN, NAN, NAN, NAN, NAN};
  int32_t bid_volume[5] = {0, 0, 0, 0, 0};
  int32_t ask_volume[5] = {0, 0, 0, 0, 0};
};

// The quote of an instrument at an instant: its latest tick and the day's
// fields. `datetime` is 0 when the instrument has not traded yet.
struct QuoteData : Tick {
  int32_t trading_day = 0;
  double open = NAN;
  double close = NAN;       // after the day's last session
  double settlement = NAN;  // after the day's last session
  double upper_limit = NAN;
  double lower_limit = NAN;
  double pre_settlement = NAN;
  double pre_close = NAN;
  int64_t pre_open_interest = 0;
  // The open interest at the day's first tick: set in the day fields a
  // market-data server sends (the open_oi of the day's forming K-line).
  int64_t open_oi = 0;
  int32_t source = -1;  // the contract whose data these are (MAIN@: the main contract)
};

class MarketModel {
 public:
  // The minute days the cache keeps at least (more when many contracts are
  // asked for, see CachedDaysBound): a strategy walks forward in time and
  // asks for the day of each contract it follows and the day before, so a
  // replay needs few; a server, whose clients ask for any contract and day,
  // keeps kServedMinuteDays (KeepMinuteDays).
  static constexpr size_t kMinMinuteDays = 4;
  static constexpr size_t kServedMinuteDays = 256;
  explicit MarketModel(const Catalogue& catalogue, size_t minute_cache_days = kMinMinuteDays);
  ~MarketModel();
  MarketModel(const MarketModel&) = delete;
  MarketModel& operator=(const MarketModel&) = delete;

  const Catalogue& catalogue() const { return catalogue_; }

  // The daily bar of a contract on a trading day it trades; false outside
  // its life or on a closed day.
  bool Daily(int32_t contract, int32_t trading_day, DayBar* out);
  // The day's settlement (volume-weighted average of its minutes).
  double Settlement(int32_t contract, int32_t trading_day);
  // The main contract of a product on a trading day (on another day: that
  // of the next trading day), decided at the previous day's settlement: of
  // the contracts trading on the day whose delivery month is not earlier
  // than the previous day's main contract, the one with the largest open
  // interest at that settlement (a tie keeps the earlier month). It thus
  // moves to a later month once that month's open interest passes the
  // main contract's, and never back to an earlier month. The days start at
  // the first expiry in the catalogue; before it the largest open interest
  // alone decides.
  int32_t MainContract(int32_t product, int32_t trading_day);

  // The minute bars of one trading day (empty outside the contract's life).
  std::vector<Bar> MinuteBars(int32_t contract, int32_t trading_day);
  // The 120 ticks of one minute of a trading day.
  void MinuteTicks(int32_t contract, int32_t trading_day, int32_t minute,
                   Tick out[kTicksPerMinute]);

  QuoteData QuoteAt(int32_t contract, int64_t t);

  // The last `count` K-lines of `duration_ns` whose start is at or before
  // `end_time`; a bar still forming at `end_time` holds only ticks up to it.
  // Intraday bars start at multiples of the duration from local midnight;
  // bars of whole days group that many trading days.
  std::vector<Bar> Klines(int32_t contract, int64_t duration_ns, int64_t end_time, int32_t count);
  // The same into `out` (cleared first), whose storage a replay reuses.
  void Klines(int32_t contract, int64_t duration_ns, int64_t end_time, int32_t count,
              std::vector<Bar>* out);
  // Ticks with after < datetime <= upto, oldest first, at most `max_count`
  // (the latest ones when more exist).
  std::vector<Tick> Ticks(int32_t contract, int64_t after, int64_t upto, int32_t max_count);
  // The same into `out` (cleared first), whose storage a replay reuses.
  // Without `books` the ticks carry only their time, prices, volume, open
  // interest and running totals (no order book): DrawBooks completes the
  // ones kept.
  void Ticks(int32_t contract, int64_t after, int64_t upto, int32_t max_count,
             std::vector<Tick>* out, bool books = true);
  // Completes `ticks` of `contract` read by Ticks without books: each gets
  // its order book, the one Ticks with books gives it.
  void DrawBooksOf(int32_t contract, std::vector<Tick>* ticks);
  // How many ticks Ticks(contract, after, upto, ...) has in all, and how
  // many intraday K-lines of `duration_ns` start after `after` and are
  // complete at `upto` (their last instant at or before it), counted from
  // the sessions' tick grid without building a tick; counting stops once
  // past `limit`. Bars of whole days, and durations finer than the ticks,
  // are not counted (0).
  int64_t CountTicks(int32_t contract, int64_t after, int64_t upto, int64_t limit);
  int64_t CountKlines(int32_t contract, int64_t duration_ns, int64_t after, int64_t upto,
                      int64_t limit);
  // The open, high, low and close of the ticks with after < datetime <= upto
  // (datetime: the first of them); false when there are none.
  bool Span(int32_t contract, int64_t after, int64_t upto, Bar* out);

  // How many times the ticks of a minute were built, the minute days kept,
  // and how many K-line series the forming-bar cache keeps and the most bars
  // they may hold, for tests of the caches.
  int64_t minutes_built() const { return minutes_built_; }
  // The minute days the cache holds now.
  size_t cached_minute_days() const { return lru_.size(); }
  size_t forming_series() const { return forming_.size(); }
  int64_t forming_bars() const;

  // The bounds of a bounded forming-bar cache: the series it keeps, and the
  // bars they may hold together (each counted at the length it was asked
  // for). Beyond either, the series asked for longest ago are dropped.
  static constexpr size_t kFormingSeries = 64;
  static constexpr int64_t kFormingBars = int64_t{1} << 20;
  // Bounds the forming-bar cache from now on. A server, whose clients may ask
  // for any number of series, needs the bound; a replay does not, and must
  // not have it: it asks for each series it subscribed once a step, always in
  // the same order, so past the bound every series would be dropped before
  // it is asked for again and be rebuilt at every step. Its subscriptions
  // bound its cache.
  void BoundFormingCache() { forming_bounded_ = true; }
  // Keeps at least `days` minute days from now on (see kMinMinuteDays).
  void KeepMinuteDays(size_t days) { minute_cache_days_ = std::max(days, kMinMinuteDays); }

  // Black-76 price with zero rate, exposed for tests.
  static double OptionPrice(bool call, double underlying, double strike, double years, double vol);

 private:
  struct ProductPath;
  struct ContractDays;
  struct MinuteDay;

  bool Valid(int32_t contract) const;
  const ProductPath& Path(int32_t product);
  const ContractDays& Days(int32_t contract, int32_t day_index);
  bool BaseDaily(int32_t contract, int32_t day_index, DayBar* out);
  // The entry stays in the cache until at least four other minute days were
  // built after it (the cache keeps four or more): a caller that builds no
  // more than that meanwhile may read it through a plain pointer.
  const std::shared_ptr<MinuteDay>& Minutes(int32_t contract, int32_t trading_day);
  std::shared_ptr<MinuteDay> BuildMinutes(int32_t contract, int32_t trading_day);
  // The volume profile's shape over a session of `minutes` minutes (busy
  // after it opens and before it closes), the same every day.
  const std::vector<double>& SessionShape(int32_t minutes);
  // The ticks of one minute into `out`. Ticks before `full_from` get only
  // their time, price, volume and open interest (kTicksPerMinute: all of
  // them); the others are whole, with their order book.
  void BuildTicks(const Contract& c, const MinuteDay& day, int32_t minute, Tick* out,
                  int32_t full_from);
  // The last tick of one minute as BuildTicks and CachedMinuteTicks give
  // it, worked out without the minute's other ticks (not for options).
  void LastTickOfMinute(const Contract& c, const MinuteDay& day, int32_t minute, Tick* out);
  // The same for the first tick of one minute (not for options).
  void FirstTickOfMinute(const Contract& c, const MinuteDay& day, int32_t minute, Tick* out);
  // The open interest of tick `k` of one minute.
  int64_t OpenInterestAt(const Contract& c, const MinuteDay& day, int32_t minute, int k) const;
  // Tick `k` of one minute, whole, from the same tick without its order
  // book: only its own book is drawn.
  void WholeTick(const Contract& c, int32_t trading_day, int32_t minute, int k,
                 const Tick& without_book, Tick* out);
  // The order books of `count` ticks of one minute from tick `from` on into
  // out[0, count), as BuildTicks draws them.
  void DrawBooks(const Contract& c, int32_t trading_day, int32_t minute, int from, int count,
                 Tick* out);
  // Works out the previous day's quote fields and the price limits of
  // `source` (a resolved contract) on `day` into `md`, its minute day.
  void FillPreviousDay(int32_t source, int32_t day, MinuteDay& md);
  // The ticks of one minute of `source` (a resolved contract), from a cache
  // that keeps the last minute asked for per contract: a replay walks a
  // minute tick by tick, and building the minute costs 120 ticks. Ticks
  // before `full_from` may carry only their time, price, volume, open
  // interest and running totals: a bar-driven replay reads one tick of a
  // minute, and K-lines need no order book.
  const Tick* CachedMinuteTicks(int32_t source, int32_t trading_day, int32_t minute,
                                int32_t full_from = 0);
  int32_t Resolve(int32_t contract, int32_t trading_day);
  // TradingDayAt for `contract`, answered from the day last noted for it
  // when `t` lies inside that day's sessions.
  int32_t SessionDayAt(int32_t contract, const SessionSpec& session, int64_t t) const;
  // Resolve, answered from the day last noted for `contract`.
  int32_t ResolveNoted(int32_t contract, int32_t trading_day);
  // Notes the day `schedule` (of `source`, which `contract` resolves to on
  // that day) for SessionDayAt and ResolveNoted.
  void NoteDay(int32_t contract, int32_t source, const DaySchedule& schedule);
  int64_t OpenInterest(int32_t contract, int32_t day_index);
  // The position among `futures` (from `from` on) of the contract trading on
  // the day of `day_index` with the largest open interest at the previous
  // settlement (a tie: the first); futures.size() when none trades.
  size_t LargestOpenInterest(const std::vector<int32_t>& futures, size_t from, int32_t day_index);
  // The open interest of futures[k] at the settlement before the day of
  // `day_index` (0 on its first day), nullopt when it does not trade on the
  // day: what the main-contract rule (vexa/market/main_roll.h) compares.
  std::function<std::optional<int64_t>(size_t)> InterestOn(const std::vector<int32_t>& futures,
                                                           int32_t day_index);
  double LifecycleWeight(int32_t contract, int32_t trading_day) const;
  int64_t DailyVolume(int32_t contract, int32_t day_index);
  double OptionYears(const Contract& c, int32_t trading_day) const;
  double Round(const ProductSpec& p, double price) const;
  uint64_t ShapeHash(const ProductSpec& p) const;

  const Catalogue& catalogue_;
  const TradingCalendar& calendar_;
  size_t minute_cache_days_;
  // The contracts whose minutes were ever asked for: the cache holds at
  // least kCachedDaysPerContract days of each, so that a step over many
  // contracts (a strategy holding hundreds of quotes) finds them all again
  // instead of building every one anew.
  size_t asked_contracts_ = 0;
  static constexpr size_t kCachedDaysPerContract = 2;
  size_t CachedDaysBound() const {
    return std::max(minute_cache_days_, kCachedDaysPerContract * asked_contracts_);
  }
  int64_t minutes_built_ = 0;
  std::unordered_map<int32_t, std::unique_ptr<ProductPath>> paths_;
  std::unordered_map<int32_t, std::unique_ptr<ContractDays>> days_;
  std::unordered_map<int32_t, std::vector<double>> session_shapes_;  // by session length
  // Per product: its main contracts by trading-day index from `first_index`
  // on, worked out day after day; before it, the largest open interest alone.
  struct MainRoll {
    int32_t first_index = -1;    // -1 until the product is first asked for
    std::vector<int32_t> mains;  // -1 on a day no contract trades
    size_t floor = 0;            // position of the latest main contract among the futures
  };
  std::vector<MainRoll> main_rolls_;  // by product
  int32_t rolls_revision_ = 0;        // the catalogue's futures revision they were made at
  // Minute days by (contract, trading day), least recently used last.
  std::list<std::pair<int64_t, std::shared_ptr<MinuteDay>>> lru_;
  std::unordered_map<int64_t, decltype(lru_)::iterator> minute_index_;
  // Per contract: the entry of the minute day asked for last while it is in
  // the list, found without the index (a replay asks for it at every step).
  struct RecentMinutes {
    int32_t trading_day = -1;
    decltype(lru_)::iterator entry;
    bool asked = false;  // counted in asked_contracts_
  };
  std::vector<RecentMinutes> recent_minutes_;
  // Per requested contract: a trading day, its sessions' span and the
  // contract it resolves to then.
  struct NotedDay {
    int32_t trading_day = -1;
    int32_t source = -1;
    int64_t begin = 0;
    int64_t end = 0;
  };
  std::vector<NotedDay> noted_days_;
  struct TickMinute {
    int32_t trading_day = -1;
    int32_t minute = -1;
    // The first whole tick.
    int32_t full_from = kTicksPerMinute;
    std::array<Tick, kTicksPerMinute> ticks;
  };
  // Per source contract, made when first asked for.
  std::vector<std::unique_ptr<TickMinute>> tick_minutes_;
  // The last intraday K-lines answered per (contract, duration): a replay
  // asks for them again one tick later, and the forming bar then only has to
  // take the new ticks instead of a rescan of its minutes. Bounded by
  // kFormingSeries and kFormingBars once BoundFormingCache was called.
  struct FormingKlines {
    int32_t count = 0;
    int32_t source = -1;
    int32_t day = 0;
    int64_t last_tick = -1;  // the newest tick of the day in the bars
    std::shared_ptr<MinuteDay> minutes;
    std::vector<Bar> bars;
    uint64_t used = 0;  // when last asked for, on forming_clock_
  };
  using FormingMap = std::map<std::pair<int32_t, int64_t>, FormingKlines>;
  FormingMap forming_;
  uint64_t forming_clock_ = 0;
  bool forming_bounded_ = false;
  // Drops the series asked for longest ago until forming_ is within its
  // bounds; `kept`, just stored, goes too when it alone is beyond them.
  void TrimForming(FormingMap::iterator kept);
  // The last quote worked out, by the contract whose data it is, its
  // trading day, its tick of the day and whether the day was over.
  struct LastQuote {
    int32_t source = -1;
    int32_t trading_day = -1;
    int64_t tick = -1;
    bool finished = false;
    QuoteData quote;
  };
  LastQuote last_quote_;
  // Brings `forming` up to `last_tick` of its day; false when the bars must
  // be built anew (a new bar, a jump, or a piece a rescan reads differently).
  bool ExtendForming(FormingKlines& forming, int64_t duration, bool whole_minutes,
                     int64_t last_tick);
  // ExtendForming at the first tick of `minute` of the forming bars' day,
  // for whole-minute durations.
  bool OpenMinute(FormingKlines& forming, int64_t duration, int32_t minute);
  // The piece a rescan reads for a minute whose first tick is the last one
  // traded (not for options).
  Bar OpeningPiece(const Contract& c, const MinuteDay& day, int32_t minute) const;
};

}  // namespace vexa::market
