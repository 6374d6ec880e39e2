#include "vexa/exchange/market_data_service.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "instrument_records.h"
#include "pinned_blocks.h"
#include "series_writer.h"
#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/market/option_margin.h"
#include "vexa/market/tick_round.h"

namespace vexa::exchange {
namespace {

constexpr int32_t kChartFailed = 1;
constexpr int32_t kMaxRowsPerUpdate = 1 << 20;
// The most ticks whose room the tick series' step buffer keeps.
constexpr size_t kKeptTickRoom = 4 * market::kTicksPerMinute;
// The same for the K-line series' step buffer.
constexpr size_t kKeptBarRoom = 64;
// The tick position of a contract past its last trading day.
constexpr int64_t kExpired = std::numeric_limits<int64_t>::max();

bool Contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Bit for bit, so that a field without a value (NaN) equals itself.
bool Same(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
template <std::integral T>
bool Same(T a, T b) {
  return a == b;
}
template <typename T, size_t N>
bool Same(const T (&a)[N], const T (&b)[N]) {
  return std::equal(a, a + N, b, [](T x, T y) { return Same(x, y); });
}

// Whether two quotes hold the same values: an expired contract, or one not
// listed yet, shows the same quote at every tick of its product's sessions.
// The tick's time comes first: it differs whenever the contract trades.
bool SameQuote(const market::QuoteData& a, const market::QuoteData& b) {
  return Same(a.datetime, b.datetime) && Same(a.last_price, b.last_price) &&
         Same(a.average, b.average) && Same(a.highest, b.highest) && Same(a.lowest, b.lowest) &&
         Same(a.volume, b.volume) && Same(a.open_interest, b.open_interest) &&
         Same(a.amount, b.amount) && Same(a.bid_price, b.bid_price) &&
         Same(a.ask_price, b.ask_price) && Same(a.bid_volume, b.bid_volume) &&
         Same(a.ask_volume, b.ask_volume) && Same(a.trading_day, b.trading_day) &&
         Same(a.open, b.open) && Same(a.close, b.close) && Same(a.settlement, b.settlement) &&
         Same(a.upper_limit, b.upper_limit) && Same(a.lower_limit, b.lower_limit) &&
         Same(a.pre_settlement, b.pre_settlement) && Same(a.pre_close, b.pre_close) &&
         Same(a.pre_open_interest, b.pre_open_interest) && Same(a.source, b.source);
}

// "MAIN@SHFE.cu" -> "SHFE".
std::string_view LinkedExchange(const market::Contract& c) {
  std::string_view s = c.symbol;
  const auto at = s.find('@');
  if (at == std::string_view::npos) return {};
  s.remove_prefix(at + 1);
  return s.substr(0, s.find('.'));
}

}  // namespace

struct MarketDataService::QuoteSubscription {
  std::pair<int32_t, int64_t> position{-1, -1};
  // The values of the quote record last put in the store, and whether it
  // showed the contract expired.
  std::optional<market::QuoteData> applied;
  bool applied_expired = false;
  // Whether that record is a quote without prices of a contract whose
  // prices start later.
  bool before_first_prices = false;
  // Makes the records of the contract with its current description.
  std::optional<QuoteRecordMaker> records;
  // An option's: the trading day its description's margin was priced for.
  int32_t margin_day = -1;
};

bool MarketDataService::Settled(const QuoteSubscription& sub) {
  return sub.position.second == kExpired;
}

struct MarketDataService::Series {
  PinnedBlocks pins;
  // The longest window asked for: the newest `keep` rows stay pinned.
  int32_t keep = 1;
  bool started = false;
  bool history_exhausted = false;
  int32_t first_id = 0;
  int32_t last_id = -1;
  int64_t first_datetime = 0;
  int64_t last_datetime = 0;
  std::pair<int32_t, int64_t> position{-1, -1};
  // The store key of the series record, made once.
  std::string record_key;
  int32_t rows() const { return last_id - first_id + 1; }
};

MarketDataService::MarketDataService(LkApiOptions options,
                                     std::shared_ptr<market::recorded::RecordedData> recorded,
                                     bool remote)
    : options_(std::move(options)), recorded_(std::move(recorded)), remote_(remote) {}

MarketDataService::~MarketDataService() = default;

std::shared_ptr<MarketDataService> CreateMarketDataService(const LkApiOptions& options) {
  return std::make_shared<MarketDataService>(options);
}

void MarketDataService::Start(EngineContext& context) {
  for (const auto& address : options_.md_addresses) {
    if (!remote_ && !address.url.empty()) {
      throw std::runtime_error("行情服务地址 " + address.url +
                               " 不可用: 本版本只提供内置的模拟交易所行情, 请不要设置 _md_url.");
    }
  }
  const std::string run_path = RunPathOf(options_);
  const int64_t now = NowAsEpochNano();
  // A backtest's catalogue holds what its rule shows up to the backtest's
  // end; a live run's grows with its clock (see Cover).
  const int64_t listed_until = options_.listed_until != 0 ? options_.listed_until : now;
  // The package always names its data folder; an engine made without one
  // (a bare test engine) serves an empty catalogue.
  exchange_ = run_path.empty()
                  ? std::make_unique<market::SimulatedExchange>(market::ProductTable{}, now)
                  : market::SimulatedExchange::Load(run_path, now, listed_until);
  // A server's rows are complete by the sessions of this catalogue.
  if (remote_ && recorded_) recorded_->UseCatalogue(&exchange_->catalogue());
  published_.clear();
  shown_expired_.clear();
  infos_.clear();
  clocks_.clear();
  polled_stale_ = true;
  link_targets_.clear();
  watched_stale_ = true;
  context_ = &context;
  context.RegisterHandler(md::SubscribeObjectInfo::kCommandId,
                          [this](const auto& command) { OnObjectInfo(*context_, command); });
  context.RegisterHandler(md::SubscribeOptionsByUnderlyingSymbol::kCommandId,
                          [this](const auto& command) { OnOptions(*context_, command); });
  context.RegisterHandler(md::SubscribeQuote::kCommandId,
                          [this](const auto& command) { OnQuotes(*context_, command); });
  context.RegisterHandler(md::SubscribeChartLatest::kCommandId,
                          [this](const auto& command) { OnChart(*context_, command); });
  // A remote session publishes the status of its own connection.
  if (!remote_) context.SetMdSessionStatus(1);
}

void MarketDataService::Handle(const std::shared_ptr<UserCommand>& command) {
  switch (command->command_id) {
    case md::SubscribeObjectInfo::kCommandId:
      return OnObjectInfo(*context_, command);
    case md::SubscribeOptionsByUnderlyingSymbol::kCommandId:
      return OnOptions(*context_, command);
    case md::SubscribeQuote::kCommandId:
      return OnQuotes(*context_, command);
    case md::SubscribeChartLatest::kCommandId:
      return OnChart(*context_, command);
    default:
      return context_->FinishCommand(*command, kChartFailed, "命令类型错误");
  }
}

double MarketDataService::DaySettlement(const std::string& symbol, int32_t trading_day) {
  if (!exchange_ || remote_) return NAN;
  const int32_t index = exchange_->catalogue().IndexOf(symbol);
  if (index < 0 || RecordedSymbol(index) != nullptr) return NAN;
  return exchange_->model().Settlement(index, trading_day);
}

const market::Catalogue& MarketDataService::CatalogueAt(int64_t now) {
  exchange_->Cover(now, now);
  return exchange_->catalogue();
}

int32_t MarketDataService::KnownIndex(const std::string& symbol, int64_t now) {
  const market::Catalogue& cat = CatalogueAt(now);
  const int32_t index = cat.IndexOf(symbol);
  if (index < 0 || cat.KnownAt(cat.at(index), now)) return index;
  // A contract of a local data folder is known by its rows.
  return !remote_ && RecordedSymbol(index) != nullptr ? index : -1;
}

const std::string* MarketDataService::RecordedSymbol(int32_t index) const {
  if (!recorded_) return nullptr;
  const std::string& symbol = exchange_->catalogue().at(index).symbol;
  return recorded_->Has(symbol) ? &symbol : nullptr;
}

const market::ProductSpec& MarketDataService::ProductOfIndex(int32_t index) const {
  const market::Catalogue& cat = exchange_->catalogue();
  return cat.ProductOf(cat.at(index));
}

market::QuoteData MarketDataService::QuoteOf(int32_t index, int64_t now) {
  if (const std::string* symbol = RecordedSymbol(index)) {
    const market::ProductSpec& product = ProductOfIndex(index);
    market::QuoteData q =
        recorded_->QuoteAt(*symbol, now, product.price_tick).value_or(market::QuoteData{});
    market::RoundToTick(q, product.price_tick, product.price_decs);
    q.source = index;
    if (q.datetime == 0) StampWithoutPrices(index, now, q);
    return q;
  }
  market::QuoteData q = exchange_->model().QuoteAt(index, now);
  if (q.datetime == 0) StampWithoutPrices(index, now, q);
  return q;
}

void MarketDataService::StampWithoutPrices(int32_t index, int64_t now, market::QuoteData& q) {
  // A contract whose prices start later in the period has a quote at once:
  // no prices, stamped with the time it was asked for.
  if (BeforeFirstPrices(index, now)) {
    q.datetime = now;
    q.source = index;
  }
}

bool MarketDataService::BeforeFirstPrices(int32_t index, int64_t now) {
  if (const std::string* symbol = RecordedSymbol(index)) {
    // Rows not complete up to `now` (a server that has not answered the
    // quote feed yet, or whose answer starts after this clock) may still
    // bring a quote for it: the quote waits for them.
    const std::optional<int64_t> complete = recorded_->CompleteFrom(*symbol);
    if (!complete || now < *complete) return false;
    const std::optional<int64_t> first = recorded_->FirstQuoteTime(*symbol);
    return !first || *first > now;
  }
  const market::Contract& c = exchange_->catalogue().at(index);
  if (c.kind != market::ContractKind::kFuture && c.kind != market::ContractKind::kOption) {
    return false;
  }
  return TickPosition(index, now).first < c.list_day;
}

std::vector<market::Bar> MarketDataService::KlinesOf(int32_t index, int64_t duration, int64_t end,
                                                     int32_t count) {
  std::vector<market::Bar> bars;
  KlinesOf(index, duration, end, count, &bars);
  return bars;
}

void MarketDataService::KlinesOf(int32_t index, int64_t duration, int64_t end, int32_t count,
                                 std::vector<market::Bar>* out) {
  if (const std::string* symbol = RecordedSymbol(index)) {
    *out = recorded_->Klines(*symbol, duration, end, count);
    const market::ProductSpec& product = ProductOfIndex(index);
    for (market::Bar& bar : *out) market::RoundToTick(bar, product.price_tick, product.price_decs);
    return;
  }
  exchange_->model().Klines(index, duration, end, count, out);
}

void MarketDataService::TicksOf(int32_t index, int64_t after, int64_t upto, int32_t count,
                                std::vector<market::Tick>* out) {
  if (const std::string* symbol = RecordedSymbol(index)) {
    *out = recorded_->TicksIn(*symbol, after, upto, count);
    const market::ProductSpec& product = ProductOfIndex(index);
    for (market::Tick& row : *out) market::RoundToTick(row, product.price_tick, product.price_decs);
    return;
  }
  exchange_->model().Ticks(index, after, upto, count, out);
}

bool MarketDataService::Span(const std::string& symbol, int64_t after, int64_t upto,
                             market::Bar* out) {
  if (!exchange_) return false;
  const int32_t index = exchange_->catalogue().IndexOf(symbol);
  if (index < 0) return false;
  if (RecordedSymbol(index) != nullptr) {
    const market::ProductSpec& product = ProductOfIndex(index);
    if (!recorded_->Span(symbol, after, upto, product.price_tick, out)) return false;
    market::RoundToTick(*out, product.price_tick, product.price_decs);
    return true;
  }
  return exchange_->model().Span(index, after, upto, out);
}

bool MarketDataService::SpanOfRecordedBars(const std::string& symbol, int64_t after, int64_t upto,
                                           market::Bar* out) {
  if (!exchange_) return false;
  const int32_t index = exchange_->catalogue().IndexOf(symbol);
  if (index < 0 || RecordedSymbol(index) == nullptr || !recorded_->QuotedByBars(symbol))
    return false;
  return Span(symbol, after, upto, out);
}

void MarketDataService::Stop() {
  quotes_.clear();
  polled_.clear();
  polled_stale_ = true;
  series_.clear();
  to_link_.clear();
  to_price_.clear();
  finish_after_apply_.clear();
  watched_stale_ = true;
  context_ = nullptr;
}

bool MarketDataService::Matches(const market::Contract& c,
                                const std::vector<md::ProductClass>& classes,
                                const std::vector<std::string>& exchanges,
                                const std::vector<std::string>& products, uint8_t expired,
                                uint8_t has_night) const {
  if (!classes.empty() && std::find(classes.begin(), classes.end(),
                                    static_cast<md::ProductClass>(c.ins_class)) == classes.end()) {
    return false;
  }
  if (!exchanges.empty() && !Contains(exchanges, c.exchange_id) &&
      !Contains(exchanges, LinkedExchange(c))) {
    return false;
  }
  if (!products.empty() && !Contains(products, c.product_id)) return false;
  // 1: unexpired only; 0: expired only; 2: either; at the engine clock.
  const bool expired_now = c.ExpiredAt(NowAsEpochNano());
  if (expired == 1 && expired_now) return false;
  if (expired == 0 && !expired_now) return false;
  // 0: with a night session; 1: without; 2: either.
  const bool night = !exchange_->catalogue().SessionOf(c).night.empty();
  if (has_night == 0 && !night) return false;
  if (has_night == 1 && night) return false;
  return true;
}

int32_t MarketDataService::LinkTarget(int32_t index, int32_t trading_day) {
  const market::Contract& c = exchange_->catalogue().at(index);
  if (c.kind == market::ContractKind::kOption) return c.underlying;
  if (c.kind != market::ContractKind::kMain) return -1;
  // Over a recorded folder a main contract shows the recorded contract the
  // market-data server names for the day.
  if (const std::string* underlying =
          recorded_ ? recorded_->Underlying(c.symbol, trading_day, NowAsEpochNano()) : nullptr)
    return exchange_->catalogue().IndexOf(*underlying);
  return exchange_->model().MainContract(c.product, trading_day);
}

void MarketDataService::Track(int32_t index) {
  if (index < static_cast<int32_t>(published_.size())) return;
  published_.resize(index + 1, 0);
  shown_expired_.resize(index + 1, 0);
  infos_.resize(index + 1);
  link_targets_.resize(index + 1, -1);
}

void MarketDataService::Publish(EngineContext& context, int32_t index) {
  Track(index);
  if (published_[index]) return Refresh(context, index);
  published_[index] = 1;
  const market::Contract& c = exchange_->catalogue().at(index);
  if (c.kind == market::ContractKind::kOption || c.kind == market::ContractKind::kMain) {
    const int32_t target = LinkTarget(index, TickPosition(index, NowAsEpochNano()).first);
    if (target >= 0) Publish(context, target);
    to_link_.push_back(index);
    return;
  }
  infos_[index] = MakeInstrumentInfo(exchange_->catalogue(), index, "", nullptr, NAN);
  QueueRecord(context, index);
}

void MarketDataService::Refresh(EngineContext& context, int32_t index) {
  // A quoted contract's record follows the clock at every step already.
  if (!infos_[index] || quotes_.count(index)) return;
  const market::Contract& c = exchange_->catalogue().at(index);
  const int64_t now = NowAsEpochNano();
  if (c.kind == market::ContractKind::kMain) {
    const int32_t target = LinkTarget(index, TickPosition(index, now).first);
    if (target < 0 || target == link_targets_[index]) return;
    // A new main contract: relinked after this step's apply.
    Publish(context, target);
    to_link_.push_back(index);
  } else if (c.ExpiredAt(now) != static_cast<bool>(shown_expired_[index])) {
    QueueRecord(context, index);
  }
}

void MarketDataService::PriceMargin(EngineContext& context, int32_t index) {
  const market::Contract& c = exchange_->catalogue().at(index);
  if (index >= static_cast<int32_t>(infos_.size()) || quotes_.count(index) ||
      RecordedSymbol(index)) {
    return;
  }
  const bool linked =
      c.kind == market::ContractKind::kOption || c.kind == market::ContractKind::kMain;
  if (c.kind != market::ContractKind::kFuture && !linked) return;
  // An option's or a continuous contract's information is made once its
  // link is, after the apply.
  if (!infos_[index]) {
    if (linked) to_price_.push_back(index);
    return;
  }
  if (RepriceMargin(index, NowAsEpochNano())) QueueRecord(context, index);
}

bool MarketDataService::RepriceMargin(int32_t index, int64_t now) {
  const market::Contract& c = exchange_->catalogue().at(index);
  const md::InstrumentInfo& current = *infos_[index];
  auto valid = [](double price) { return price > 0 && std::isfinite(price); };
  // The previous settlement at `now`; `settled`: once the day at `now` has
  // settled (between its close and the next day's first session), that
  // settlement, the previous one of the day to come.
  auto settlement = [&](int32_t priced, bool settled) {
    if (priced < 0 || RecordedSymbol(priced)) return static_cast<double>(NAN);
    const market::QuoteData q = exchange_->model().QuoteAt(priced, now);
    if (settled && valid(q.settlement)) return q.settlement;
    return valid(q.pre_settlement) ? q.pre_settlement : NAN;
  };
  double margin = NAN;
  if (c.kind == market::ContractKind::kOption) {
    // What a written lot posts: its own and its underlying's previous
    // settlements, those the day to come trades on once a day has settled
    // (a backtest starts before the first session of a day-only market):
    // the description gives it before the quote and the quote after alike.
    margin = market::WrittenOptionMargin(current.option_class == md::OptionClass::kCall,
                                         current.strike_price, current.volume_multiple,
                                         current.margin_ratio, settlement(index, true),
                                         settlement(link_targets_[index], true));
  } else {
    // A continuous contract's quote is its target's.
    const int32_t priced = c.kind == market::ContractKind::kMain ? link_targets_[index] : index;
    margin = current.margin_ratio * settlement(priced, false) * current.volume_multiple;
  }
  if (!std::isfinite(margin) || Same(margin, current.margin)) return false;
  auto info = std::make_shared<md::InstrumentInfo>(current);
  info->margin = margin;
  infos_[index] = std::move(info);
  return true;
}

void MarketDataService::QueueRecord(EngineContext& context, int32_t index) {
  const market::Contract& c = exchange_->catalogue().at(index);
  if (auto sub = quotes_.find(index); sub != quotes_.end()) {
    const int64_t now = NowAsEpochNano();
    sub->second.applied = QuoteOf(index, now);
    sub->second.applied_expired = c.ExpiredAt(now);
    sub->second.before_first_prices = BeforeFirstPrices(index, now);
    context.Apply(c.symbol, QuoteRecord(index, sub->second, *sub->second.applied));
  } else {
    const bool expired = c.ExpiredAt(NowAsEpochNano());
    shown_expired_[index] = expired;
    context.Apply(c.symbol, MakeCatalogueRecord(c, infos_[index], expired));
  }
}

std::pair<int32_t, int64_t> MarketDataService::TickPosition(int32_t index, int64_t now) {
  if (index >= static_cast<int32_t>(clocks_.size())) clocks_.resize(index + 1);
  Clock& clock = clocks_[index];
  if (clock.now == now) return clock.position;
  clock.now = now;
  // A contract past its last trading day shows that day's close for good:
  // its position stops moving, so its quote and series are not worked out
  // again at every step.
  if (clock.position.second == kExpired) return clock.position;
  market::DaySchedule& schedule = clock.schedule;
  const market::Catalogue& cat = exchange_->catalogue();
  const market::Contract& c = cat.at(index);
  // Inside the sessions of the day known, the clock is still in that day.
  if (schedule.empty() || now < schedule.begin() || now >= schedule.end()) {
    const market::SessionSpec& session = cat.SessionOf(c);
    const int32_t day = market::TradingDayAt(session, cat.calendar(), now);
    if (c.PastLastDay(day)) {
      clock.position = {c.last_day, kExpired};
      return clock.position;
    }
    if (schedule.trading_day() != day) schedule = market::DaySchedule(session, cat.calendar(), day);
  }
  // One position past the last tick once the day is over: the close and
  // the settlement are published then.
  const int64_t tick = now >= schedule.end() ? schedule.ticks() : schedule.LastTickAt(now);
  clock.position = {schedule.trading_day(), tick};
  return clock.position;
}

void MarketDataService::OnObjectInfo(EngineContext& context,
                                     const std::shared_ptr<UserCommand>& command) {
  auto* c = dynamic_cast<md::SubscribeObjectInfo*>(command.get());
  if (c == nullptr) return context.FinishCommand(*command, kChartFailed, "命令类型错误");
  const int64_t now = NowAsEpochNano();
  const market::Catalogue& cat = CatalogueAt(now);
  auto consider = [&](int32_t index) {
    if (Matches(cat.at(index), c->product_classes, c->exchange_ids, c->product_ids, c->expired,
                c->has_night)) {
      Publish(context, index);
    }
  };
  if (!c->symbols.empty()) {
    // Unknown symbols bring no record; the caller reports them.
    for (const auto& symbol : c->symbols) {
      const int32_t index = KnownIndex(symbol, now);
      if (index < 0) continue;
      consider(index);
      PriceMargin(context, index);
    }
  } else {
    // Options are listed only for a request that may match them. Contracts
    // the exchange lists later come with a request made once they are.
    const auto& classes = c->product_classes;
    const bool options = classes.empty() || std::find(classes.begin(), classes.end(),
                                                      md::ProductClass::kOption) != classes.end();
    const auto count = options ? static_cast<int32_t>(cat.contracts().size()) : cat.ListedCount();
    for (int32_t i = 0; i < count; ++i) {
      const market::Contract& contract = cat.at(i);
      if (cat.ListedAt(contract, now) && cat.KnownAt(contract, now)) consider(i);
    }
  }
  finish_after_apply_.push_back(command);
}

void MarketDataService::OnOptions(EngineContext& context,
                                  const std::shared_ptr<UserCommand>& command) {
  auto* c = dynamic_cast<md::SubscribeOptionsByUnderlyingSymbol*>(command.get());
  if (c == nullptr) return context.FinishCommand(*command, kChartFailed, "命令类型错误");
  const int64_t now = NowAsEpochNano();
  const market::Catalogue& cat = CatalogueAt(now);
  for (const auto& symbol : c->symbols) {
    const int32_t underlying = KnownIndex(symbol, now);
    if (underlying < 0) continue;
    Publish(context, underlying);
    // Strikes that list later are not there yet: nothing of them is shown.
    for (const int32_t option : cat.OptionsOf(underlying)) {
      if (cat.KnownAt(cat.at(option), now)) Publish(context, option);
    }
  }
  finish_after_apply_.push_back(command);
}

void MarketDataService::OnQuotes(EngineContext& context,
                                 const std::shared_ptr<UserCommand>& command) {
  auto* c = dynamic_cast<md::SubscribeQuote*>(command.get());
  if (c == nullptr) return context.FinishCommand(*command, kChartFailed, "命令类型错误");
  const market::Catalogue& cat = exchange_->catalogue();
  const int64_t now = NowAsEpochNano();
  for (const auto* set : {&c->instruments, &c->combinations}) {
    for (const auto& node : *set) {
      if (!node) continue;
      const int32_t index = cat.IndexOf(node->key);
      if (index < 0 || quotes_.count(index)) continue;
      quotes_[index];
      watched_stale_ = true;
      polled_stale_ = true;
      Track(index);
      if (!published_[index]) {
        Publish(context, index);
      } else if (infos_[index]) {
        UpdateQuote(context, index, quotes_[index], now);
      }
    }
  }
  finish_after_apply_.push_back(command);
}

void MarketDataService::OnChart(EngineContext& context,
                                const std::shared_ptr<UserCommand>& command) {
  auto* c = dynamic_cast<md::SubscribeChartLatest*>(command.get());
  if (c == nullptr) return context.FinishCommand(*command, kChartFailed, "命令类型错误");
  if (c->symbols.empty()) return context.FinishCommand(*command, kChartFailed, "没有指定合约");
  const int32_t index = KnownIndex(c->symbols.front(), NowAsEpochNano());
  if (index < 0) {
    return context.FinishCommand(*command, kChartFailed,
                                 "合约代码 " + c->symbols.front() + " 不存在");
  }
  if (c->duration < 0 || c->data_length < 1) {
    return context.FinishCommand(*command, kChartFailed, "K 线周期或序列长度错误");
  }
  const SeriesKey key{index, c->duration};
  if (!series_.count(key)) watched_stale_ = true;
  Series& series = series_[key];
  if (series.started && c->data_length > series.keep)
    RefillUnpinned(context, key, series, c->data_length);
  series.keep = std::max(series.keep, c->data_length);
  UpdateSeries(context, key, series, NowAsEpochNano(), c->data_length);
  ApplySeriesRecord(context, key, series);
  auto chart = std::make_shared<md::ChartContent>();
  chart->chart_id = c->request_id;
  chart->symbols = c->symbols;
  chart->duration = c->duration;
  chart->left_id = std::max(series.first_id, series.last_id + 1 - c->data_length);
  chart->right_id = series.last_id;
  chart->ready = true;
  context.Apply(chart->chart_id, chart);
  finish_after_apply_.push_back(command);
}

bool MarketDataService::UpdateQuote(EngineContext& context, int32_t index, QuoteSubscription& sub,
                                    int64_t now) {
  const auto position = TickPosition(index, now);
  if (position == sub.position) return false;
  sub.position = position;
  const market::Contract& c = exchange_->catalogue().at(index);
  // An option's margin follows the previous settlements of each trading day.
  bool repriced = false;
  if (c.kind == market::ContractKind::kOption && position.first != sub.margin_day) {
    sub.margin_day = position.first;
    repriced = RepriceMargin(index, now);
  }
  if (c.kind == market::ContractKind::kMain) {
    const int32_t main = LinkTarget(index, position.first);
    if (main >= 0 && main != link_targets_[index]) {
      // A new main contract: relink after this step's apply.
      Publish(context, main);
      to_link_.push_back(index);
      return true;
    }
  }
  // Until its prices start (its first trading day, its first recorded row)
  // a contract keeps the quote without prices it was first shown with.
  if (sub.before_first_prices) {
    if (BeforeFirstPrices(index, now)) return false;
    sub.before_first_prices = false;
  }
  const market::QuoteData q = QuoteOf(index, now);
  // The same values again are no change: nothing goes to the store. A
  // contract's expiry comes in the backtest as live, whatever the catalogue
  // said when it was made.
  const bool expired = c.ExpiredAt(now);
  if (!repriced && sub.applied && SameQuote(q, *sub.applied) && expired == sub.applied_expired)
    return false;
  if (!sub.applied) sub.before_first_prices = BeforeFirstPrices(index, now);
  sub.applied = q;
  sub.applied_expired = expired;
  context.Apply(c.symbol, QuoteRecord(index, sub, q));
  return true;
}

std::shared_ptr<md::Instrument> MarketDataService::QuoteRecord(int32_t index,
                                                               QuoteSubscription& sub,
                                                               const market::QuoteData& q) {
  // The description changes when the contract is linked anew.
  if (!sub.records || sub.records->info() != infos_[index])
    sub.records.emplace(exchange_->catalogue().at(index), infos_[index]);
  return sub.records->Make(q, sub.applied_expired);
}

bool MarketDataService::UpdateSeries(EngineContext& context, const SeriesKey& key, Series& series,
                                     int64_t now, int32_t history) {
  const auto [index, duration] = key;
  bool wrote = false;

  auto write = [&](int32_t first, const auto& rows) {
    if (rows.empty()) return;
    WriteSeriesRows(context, key, series, first, rows);
    wrote = true;
  };
  auto fetch =
      [&](int64_t upto,
          int32_t count) -> std::pair<std::vector<market::Bar>, std::vector<market::Tick>> {
    if (duration == 0) {
      std::vector<market::Tick> ticks;
      TicksOf(index, std::numeric_limits<int64_t>::min(), upto, count, &ticks);
      return {{}, std::move(ticks)};
    }
    return {KlinesOf(index, duration, upto, count), {}};
  };
  auto datetime_of = [](const auto& rows, size_t i) { return rows[i].datetime; };

  // Older rows when a longer window is asked for than the series holds.
  if (series.started && history > series.rows() && !series.history_exhausted) {
    const int32_t need = history - series.rows();
    const int64_t before =
        series.rows() > 0 ? RowsBefore(key, series.first_datetime) : series.first_datetime - 1;
    auto [bars, ticks] = fetch(before, need);
    const size_t got = duration == 0 ? ticks.size() : bars.size();
    if (series.rows() == 0) {
      series.history_exhausted = true;
    } else if (got > 0) {
      series.first_id -= static_cast<int32_t>(got);
      if (duration == 0) {
        write(series.first_id, ticks);
        series.first_datetime = datetime_of(ticks, 0);
      } else {
        write(series.first_id, bars);
        series.first_datetime = datetime_of(bars, 0);
      }
    }
    if (static_cast<int32_t>(got) < need) series.history_exhausted = true;
  }

  const auto position = TickPosition(index, now);
  if (series.started && position == series.position) return wrote;
  series.position = position;

  if (!series.started || series.rows() == 0) {
    auto [bars, ticks] = fetch(now, std::max(history, 1));
    const size_t got = duration == 0 ? ticks.size() : bars.size();
    if (!series.started && static_cast<int32_t>(got) < history) series.history_exhausted = true;
    series.started = true;
    if (got == 0) return wrote;
    series.first_id = series.last_id + 1;
    series.last_id = series.first_id + static_cast<int32_t>(got) - 1;
    if (duration == 0) {
      write(series.first_id, ticks);
      series.first_datetime = ticks.front().datetime;
      series.last_datetime = ticks.back().datetime;
    } else {
      write(series.first_id, bars);
      series.first_datetime = bars.front().datetime;
      series.last_datetime = bars.back().datetime;
    }
    return wrote;
  }

  if (duration == 0) {
    std::vector<market::Tick>& ticks = new_ticks_;
    TicksOf(index, series.last_datetime, now, kMaxRowsPerUpdate, &ticks);
    write(series.last_id + 1, ticks);
    if (!ticks.empty()) {
      series.last_id += static_cast<int32_t>(ticks.size());
      series.last_datetime = ticks.back().datetime;
    }
    // A step over a long gap takes many ticks: their room is not kept.
    if (ticks.capacity() > kKeptTickRoom) std::vector<market::Tick>().swap(ticks);
    return wrote;
  }
  // The newest bars from the one the series ends with: it may still be
  // forming, so it is written again.
  std::vector<market::Bar>& fresh = new_bars_;
  for (int32_t count = 2; count <= kMaxRowsPerUpdate; count *= 8) {
    KlinesOf(index, duration, now, count, &fresh);
    if (fresh.empty() || fresh.front().datetime <= series.last_datetime ||
        static_cast<int32_t>(fresh.size()) < count) {
      break;
    }
  }
  std::erase_if(fresh, [&](const market::Bar& b) { return b.datetime < series.last_datetime; });
  if (!fresh.empty()) {
    const int32_t first =
        fresh.front().datetime == series.last_datetime ? series.last_id : series.last_id + 1;
    write(first, fresh);
    series.last_id = first + static_cast<int32_t>(fresh.size()) - 1;
    series.last_datetime = fresh.back().datetime;
  }
  // A step over a long gap takes many bars: their room is not kept.
  if (fresh.capacity() > kKeptBarRoom) std::vector<market::Bar>().swap(fresh);
  return wrote;
}

int64_t MarketDataService::RowsBefore(const SeriesKey& key, int64_t datetime) const {
  const auto [index, duration] = key;
  if (duration <= 0 || duration % kNanoPerDay != 0) return datetime - 1;
  // Daily bars: the bar before is that of the trading day before.
  const market::Catalogue& cat = exchange_->catalogue();
  return market::TradingDayStart(cat.SessionOf(cat.at(index)), cat.calendar(),
                                 LocalDayOf(datetime)) -
         1;
}

template <typename Row>
void MarketDataService::WriteSeriesRows(EngineContext& context, const SeriesKey& key,
                                        Series& series, int32_t first,
                                        const std::vector<Row>& rows) {
  const int32_t end = std::max(series.last_id + 1, first + static_cast<int32_t>(rows.size()));
  const std::string& symbol = exchange_->catalogue().at(key.first).symbol;
  LkApi& api = context.Api();
  if constexpr (std::is_same_v<Row, market::Tick>) {
    auto& range = api.GetTickSeriesTable()->Get(symbol);
    WriteRows(range, series.pins, first, rows,
              [](auto& w, int32_t i, const market::Tick& t, int32_t id) { PutTick(w, i, t, id); });
    UnpinBefore(range, series.pins, end - series.keep);
  } else {
    auto& range = api.GetKlineSeriesTable()->Get(symbol, key.second);
    WriteRows(range, series.pins, first, rows,
              [](auto& w, int32_t i, const market::Bar& b, int32_t id) { PutKline(w, i, b, id); });
    UnpinBefore(range, series.pins, end - series.keep);
  }
}

void MarketDataService::RefillUnpinned(EngineContext& context, const SeriesKey& key, Series& series,
                                       int32_t length) {
  const int32_t kept = FirstPinnedRow(series.pins, series.last_id + 1);
  const int32_t want = std::max(series.first_id, series.last_id + 1 - length);
  if (want >= kept || kept > series.last_id) return;
  // The rows below the pinned ones may have been freed: write them again,
  // fetched from before the first pinned row.
  const std::string& symbol = exchange_->catalogue().at(key.first).symbol;
  LkApi& api = context.Api();
  if (key.second == 0) {
    auto& range = api.GetTickSeriesTable()->Get(symbol);
    const int64_t at = std::get<1>(range.locate(kept))[0];
    std::vector<market::Tick> ticks;
    TicksOf(key.first, std::numeric_limits<int64_t>::min(), at - 1, kept - want, &ticks);
    WriteSeriesRows(context, key, series, kept - static_cast<int32_t>(ticks.size()), ticks);
  } else {
    auto& range = api.GetKlineSeriesTable()->Get(symbol, key.second);
    const int64_t at = std::get<1>(range.locate(kept))[0];
    const auto bars = KlinesOf(key.first, key.second, RowsBefore(key, at), kept - want);
    WriteSeriesRows(context, key, series, kept - static_cast<int32_t>(bars.size()), bars);
  }
}

void MarketDataService::ApplySeriesRecord(EngineContext& context, const SeriesKey& key,
                                          Series& series) {
  const std::string& symbol = exchange_->catalogue().at(key.first).symbol;
  if (key.second == 0) {
    auto info = std::make_shared<md::TickInfo>();
    info->symbol = symbol;
    info->last_id = series.last_id;
    info->last_datetime = series.last_datetime;
    if (series.record_key.empty()) series.record_key = info->GetKey();
    context.Apply(series.record_key, std::move(info));
  } else {
    auto info = std::make_shared<md::KlineInfo>();
    info->symbol = symbol;
    info->duration = key.second;
    info->last_id = series.last_id;
    info->last_datetime = series.last_datetime;
    if (series.record_key.empty()) series.record_key = info->GetKey();
    context.Apply(series.record_key, std::move(info));
  }
}

bool MarketDataService::Poll(EngineContext& context) {
  if (!exchange_) return false;
  const int64_t now = NowAsEpochNano();
  bool changed = false;
  if (polled_stale_) {
    polled_.clear();
    for (auto& [index, sub] : quotes_) {
      if (!Settled(sub)) polled_.emplace_back(index, &sub);
    }
    polled_stale_ = false;
  }
  bool settled = false;
  for (auto& [index, sub] : polled_) {
    if (!infos_[index]) continue;
    changed |= UpdateQuote(context, index, *sub, now);
    settled |= Settled(*sub);
  }
  if (settled) std::erase_if(polled_, [](const auto& entry) { return Settled(*entry.second); });
  for (auto& [key, series] : series_) {
    if (!series.started) continue;
    const bool wrote = UpdateSeries(context, key, series, now, 0);
    if (wrote) ApplySeriesRecord(context, key, series);
    changed |= wrote;
  }
  return changed;
}

void MarketDataService::AfterApply(EngineContext& context) {
  if (!exchange_ || (to_link_.empty() && to_price_.empty() && finish_after_apply_.empty())) return;
  const market::Catalogue& cat = exchange_->catalogue();
  std::vector<int32_t> pending;
  pending.swap(to_link_);
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  auto& nodes = context.Store().readers.front()->Nodes<md::Instrument>();
  const int64_t now = NowAsEpochNano();
  for (const int32_t index : pending) {
    const int32_t target = LinkTarget(index, TickPosition(index, now).first);
    NodeLink<md::Instrument> link;
    std::string target_symbol;
    if (target >= 0) {
      target_symbol = cat.at(target).symbol;
      auto it = nodes.find(std::string_view(target_symbol));
      if (it != nodes.end()) link = it->second;
    }
    infos_[index] = MakeInstrumentInfo(cat, index, target_symbol, std::move(link), NAN);
    link_targets_[index] = target;
    if (auto it = quotes_.find(index); it != quotes_.end()) {
      it->second.position = {-1, -1};
      polled_stale_ = true;
      // A quoted option shows its margin with its first record.
      if (cat.at(index).kind == market::ContractKind::kOption) {
        it->second.margin_day = TickPosition(index, now).first;
        RepriceMargin(index, now);
      }
    }
    QueueRecord(context, index);
  }
  std::vector<int32_t> to_price;
  to_price.swap(to_price_);
  for (const int32_t index : to_price) PriceMargin(context, index);
  std::vector<std::shared_ptr<UserCommand>> finished;
  finished.swap(finish_after_apply_);
  for (const auto& command : finished) context.FinishCommand(*command);
}

const MarketDataService::Watched& MarketDataService::WatchedNow() {
  if (!watched_stale_) return watched_;
  watched_ = Watched{};
  if (!exchange_) return watched_;
  watched_stale_ = false;
  Watched& watched = watched_;
  const market::Catalogue& cat = exchange_->catalogue();
  auto add_session = [&](int32_t index) {
    const market::SessionSpec* session = &cat.SessionOf(cat.at(index));
    if (std::find(watched.sessions.begin(), watched.sessions.end(), session) ==
        watched.sessions.end()) {
      watched.sessions.push_back(session);
      watched.auctions.push_back(market::CallAuctionOf(cat.ProductOf(cat.at(index)).exchange));
    }
  };
  for (const auto& [index, sub] : quotes_) add_session(index);
  // Without a tick series the replay steps from bar start to bar start on a
  // grid that holds the starts of the one-minute bars and of every
  // subscribed K-line duration: a K-line series then always ends with its
  // forming bar, as it does live, and shows each new row when its bar opens.
  int64_t grid = kBarStep;
  for (const auto& [key, series] : series_) {
    add_session(key.first);
    if (key.second == 0) {
      watched.ticks = true;
    } else {
      grid = BarGrid(grid, key.second);
    }
  }
  if (!watched.sessions.empty()) watched.bar_grid = grid;
  return watched_;
}

bool MarketDataService::TicksWatched() const {
  return std::any_of(series_.begin(), series_.end(),
                     [](const auto& entry) { return entry.first.second == 0; });
}

}  // namespace vexa::exchange
