// The embedded market-data service: the simulated exchange behind the four
// subscription commands. It publishes instrument records (20001, 20002),
// keeps subscribed quotes current as the engine clock moves (20003) and
// writes K-line and tick series rows with their series records (20004).
// "md_session" is ready once the catalogue is loaded. The market runs on the
// engine clock (NowAsEpochNano: wall, mocked or a backtest's simulated time).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexa/base/time.h"
#include "vexa/engine/engine_service.h"
#include "vexa/market/call_auction.h"
#include "vexa/market/recorded_data.h"
#include "vexa/market/simulated_exchange.h"
#include "vexa/records/md.h"

namespace vexa::exchange {

class MarketDataService : public EngineService {
 public:
  // `recorded`: rows that replace the generated prices of the symbols they
  // cover. `remote`: the service works for a market-data session, which
  // fills `recorded` and publishes "md_session" itself.
  explicit MarketDataService(LkApiOptions options,
                             std::shared_ptr<market::recorded::RecordedData> recorded = nullptr,
                             bool remote = false);
  ~MarketDataService() override;

  const char* Name() const override { return "market_data"; }
  // Loads the catalogue from the run path. Throws when `_md_url` names a
  // remote service and no session serves it, or the product table is
  // malformed.
  void Start(EngineContext& context) override;
  bool Poll(EngineContext& context) override;
  void AfterApply(EngineContext& context) override;
  void Stop() override;
  // The settlement the simulated exchange priced on a trading day; NaN for
  // a contract whose prices are recorded or come from a server (they carry
  // no settlement of past days), or an unknown symbol.
  double DaySettlement(const std::string& symbol, int32_t trading_day);
  // Serves one of the four subscription commands as its handler does; a
  // session that forwards them calls it once its rows are in.
  void Handle(const std::shared_ptr<UserCommand>& command);

  // Read side for other services (the local trade simulator). Null before
  // Start.
  market::SimulatedExchange* exchange() { return exchange_.get(); }
  // What the strategy watches, for the backtest clock: the sessions of the
  // subscribed instruments, whether a tick series is subscribed (then every
  // tick is replayed), and the grid of bar starts the replay steps by
  // otherwise: one minute, or the greatest duration that divides a minute
  // and every subscribed K-line duration (0: nothing subscribed). Worked out
  // again only after the subscriptions changed.
  struct Watched {
    std::vector<const market::SessionSpec*> sessions;
    std::vector<market::CallAuction> auctions{};  // of each session's exchange
    bool ticks = false;
    int64_t bar_grid = 0;
  };
  const Watched& WatchedNow();
  // The bars a backtest steps by when no tick series is subscribed, and the
  // grid that holds the starts of the bars of `grid` and of `duration`.
  static constexpr int64_t kBarStep = kNanoPerMinute;
  static int64_t BarGrid(int64_t grid, int64_t duration) { return std::gcd(grid, duration); }
  // Whether a tick series is subscribed: the replay moves tick by tick.
  bool TicksWatched() const;
  // The prices `symbol` went through after `after` up to `upto` (its
  // recorded rows when it has any, else the generated ticks), as one bar;
  // false for an unknown symbol or when none.
  bool Span(const std::string& symbol, int64_t after, int64_t upto, market::Bar* out);
  // The same for a symbol whose quotes follow recorded K-lines, which move
  // once a bar; false for any other.
  bool SpanOfRecordedBars(const std::string& symbol, int64_t after, int64_t upto, market::Bar* out);

 private:
  struct QuoteSubscription;
  struct Series;
  using SeriesKey = std::pair<int32_t, int64_t>;  // catalogue index, duration (0: ticks)

  // Whether a subscription showed its contract past its last trading day:
  // its position stops there, so its quote changes no more.
  static bool Settled(const QuoteSubscription& sub);

  void OnObjectInfo(EngineContext& context, const std::shared_ptr<UserCommand>& command);
  void OnOptions(EngineContext& context, const std::shared_ptr<UserCommand>& command);
  void OnQuotes(EngineContext& context, const std::shared_ptr<UserCommand>& command);
  void OnChart(EngineContext& context, const std::shared_ptr<UserCommand>& command);

  bool Matches(const market::Contract& c, const std::vector<md::ProductClass>& classes,
               const std::vector<std::string>& exchanges, const std::vector<std::string>& products,
               uint8_t expired, uint8_t has_night) const;
  // Makes the per-contract slots cover `index`.
  void Track(int32_t index);
  // Queues the instrument record of `index` unless it is in the store;
  // linked records (options, MAIN@) are queued after this step's apply.
  void Publish(EngineContext& context, int32_t index);
  void QueueRecord(EngineContext& context, int32_t index);
  // Queues again the record of a published contract whose quote is not
  // subscribed when the clock moved it: a continuous contract's main
  // contract, a contract's expiry.
  void Refresh(EngineContext& context, int32_t index);
  // The catalogue holding what its rule shows at `now`.
  const market::Catalogue& CatalogueAt(int64_t now);
  // The catalogue index of `symbol` when the rule shows it at `now` (or a
  // local data folder records it); -1 otherwise.
  int32_t KnownIndex(const std::string& symbol, int64_t now);
  // Makes the margin estimate of a contract asked for by name (a future, an
  // option or a continuous contract), whose quote is not subscribed, the one
  // at its previous settlement (a continuous contract's target's): the
  // margin the simulated account charges, before the quote brings that price.
  void PriceMargin(EngineContext& context, int32_t index);
  // Prices the margin of the description of `index` at the previous
  // settlement of the trading day at `now` (an option's: what a written lot
  // posts, its underlying at its previous settlement too); true when the
  // description changed. Recorded prices carry no settlement: unchanged.
  bool RepriceMargin(int32_t index, int64_t now);
  int32_t LinkTarget(int32_t index, int32_t trading_day);
  // The position of the clock in the sessions of `index`: trading day and
  // tick; changes with every tick.
  std::pair<int32_t, int64_t> TickPosition(int32_t index, int64_t now);
  bool UpdateQuote(EngineContext& context, int32_t index, QuoteSubscription& sub, int64_t now);
  // The record of `index` showing `q`, expired as `sub` last applied it.
  std::shared_ptr<md::Instrument> QuoteRecord(int32_t index, QuoteSubscription& sub,
                                              const market::QuoteData& q);
  bool UpdateSeries(EngineContext& context, const SeriesKey& key, Series& series, int64_t now,
                    int32_t history);
  void ApplySeriesRecord(EngineContext& context, const SeriesKey& key, Series& series);
  // Writes rows [first, first + rows.size()) of a series, then unpins the
  // blocks older than the newest `keep` rows.
  template <typename Row>
  void WriteSeriesRows(EngineContext& context, const SeriesKey& key, Series& series, int32_t first,
                       const std::vector<Row>& rows);
  // Writes again the rows of a window of `length` rows that lie below the
  // pinned ones (those may have been freed), before the series keeps more.
  void RefillUnpinned(EngineContext& context, const SeriesKey& key, Series& series, int32_t length);
  // The latest moment whose row comes before the row starting at `datetime`.
  int64_t RowsBefore(const SeriesKey& key, int64_t datetime) const;

  // The prices of a contract: its recorded rows when it has any, else the
  // generated ones.
  const std::string* RecordedSymbol(int32_t index) const;
  // The product of contract `index`: its tick and decimals take recorded
  // prices to the tick where the service reads them.
  const market::ProductSpec& ProductOfIndex(int32_t index) const;
  market::QuoteData QuoteOf(int32_t index, int64_t now);
  // Whether the prices of `index` start after `now`: its first recorded
  // quote, once its rows are complete up to `now` (a server's rows once it
  // answered the quote feed), or, for a futures or option contract of the
  // simulated exchange, its first trading day (a backtest's catalogue holds
  // the contracts listed up to its end).
  bool BeforeFirstPrices(int32_t index, int64_t now);
  // Stamps `q`, a quote without time, with `now` when the prices of `index`
  // start later: the quote without prices shown until then.
  void StampWithoutPrices(int32_t index, int64_t now, market::QuoteData& q);
  std::vector<market::Bar> KlinesOf(int32_t index, int64_t duration, int64_t end, int32_t count);
  void KlinesOf(int32_t index, int64_t duration, int64_t end, int32_t count,
                std::vector<market::Bar>* out);
  void TicksOf(int32_t index, int64_t after, int64_t upto, int32_t count,
               std::vector<market::Tick>* out);

  LkApiOptions options_;
  std::shared_ptr<market::recorded::RecordedData> recorded_;
  bool remote_ = false;
  std::unique_ptr<market::SimulatedExchange> exchange_;
  EngineContext* context_ = nullptr;
  // Per contract index, grown as contracts are first published (the
  // catalogue lists its options when first asked for).
  std::vector<uint8_t> published_;
  // Per contract index: whether its catalogue record last applied showed it
  // expired.
  std::vector<uint8_t> shown_expired_;
  std::vector<std::shared_ptr<const md::InstrumentInfo>> infos_;
  std::vector<int32_t> link_targets_;  // per index: the contract its info links to
  std::vector<int32_t> to_link_;
  // Linked contracts asked for by name whose margin is priced once linked.
  std::vector<int32_t> to_price_;
  std::vector<std::shared_ptr<UserCommand>> finish_after_apply_;
  std::map<int32_t, QuoteSubscription> quotes_;
  // The subscriptions a step polls, in index order: those of contracts
  // past their last day that showed it leave, as their quotes change no
  // more; rebuilt from quotes_ when it changed or a position was reset.
  std::vector<std::pair<int32_t, QuoteSubscription*>> polled_;
  bool polled_stale_ = true;
  std::map<SeriesKey, Series> series_;
  // Per contract index: the schedule of the trading day the clock is in and
  // the position last worked out, so that the quote and the series of a
  // contract share it within a step.
  struct Clock {
    market::DaySchedule schedule;
    int64_t now = std::numeric_limits<int64_t>::min();
    std::pair<int32_t, int64_t> position{-1, -1};
  };
  std::vector<Clock> clocks_;
  // The ticks a tick series takes in a step, kept for the next one.
  std::vector<market::Tick> new_ticks_;
  // The same for the bars a K-line series takes.
  std::vector<market::Bar> new_bars_;
  Watched watched_;
  bool watched_stale_ = true;
};

// The service for `options`; the engine plugs it in as its market-data
// service.
std::shared_ptr<MarketDataService> CreateMarketDataService(const LkApiOptions& options);

}  // namespace vexa::exchange
