#include "vexa/agents/market_maker_strategy.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent_messages.h"
#include "agent_store.h"
#include "vexa/base/time.h"
#include "vexa/engine/lkapi.h"
#include "vexa/market/exchange_rules.h"
#include "vexa/records/future.h"
#include "vexa/records/key.h"

namespace vexa::extension {
namespace {

using future::Direction;

constexpr double kPriceEpsilon = 1e-6;
// After a refused order the strategy waits this long before it quotes again,
// twice as long after each further refusal in a row, up to the longest wait:
// an account that refuses every order is sent a few of them, not a stream.
constexpr int64_t kFirstRetrySeconds = 30;
constexpr int64_t kLongestRetrySeconds = 600;
// Times of day before this hour belong to the night session of the day
// before and are written past 24 hours.
constexpr int kNightEndHour = 6;

bool UsablePrice(double price) {
  return std::isfinite(price) && price > 0;
}

// One side's quote: the order in the market, the lots of it seen unfilled.
struct QuoteSide {
  Direction direction;
  std::string order_id;
  int32_t seen_left = 0;
};

class MarketMakerStrategyImpl final : public MarketMakerStrategy {
 public:
  explicit MarketMakerStrategyImpl(std::shared_ptr<LkApi> engine) : engine_(std::move(engine)) {
    status_msg = kMarketMakerIdleText;
  }

  void SetOrderGateway(OrderGateway gateway) override { gateway_ = std::move(gateway); }

  void Start(const std::string& account_key) override {
    account_key_ = account_key;
    if (!gateway_.insert) gateway_ = EngineOrderGateway(engine_, account_key_, "MM.");
    running = true;
    status_msg = HasRequiredSettings() ? kMarketMakerRunningText : kAwaitingSettingsText;
  }

  void Stop(const std::string& reason) override {
    running = false;
    status_msg = StoppedText(reason);
    CancelAll();
  }

  bool HasAliveOrders() const override {
    for (const std::string& order_id : placed_) {
      const auto order = OrderRecord(order_id);
      if (order && order->status == future::OrderStatus::kAlive) return true;
    }
    return false;
  }

  void RunOnce() override {
    const auto quote = instrument ? instrument->latest : nullptr;
    for (QuoteSide& side : sides_) FollowFills(side, quote.get());
    ForgetFinished();
    if (!running || !quote || quote->exchange_time.empty()) return;
    if (!HasRequiredSettings()) {
      status_msg = kAwaitingSettingsText;
      return;
    }
    FollowMoveSpeed(*quote);
    FollowRetries();
    const auto reason = PauseReason(*quote);
    if (RefusalPause()) {
      status_msg = RefusedOrderText(RetrySeconds(), refusal_);
      // After an opening order's refusal (funds spent), the quotes that close
      // the position held work on: they need no funds and are the way back.
      // Under any other pause they are withdrawn too.
      if (refused_open_ && !reason) {
        KeepPairs(*quote);
      } else {
        CancelQuotes();
      }
      return;
    }
    if (reason) {
      status_msg = *reason;
      // A pause withdraws the quotes; a hedge works on until it fills.
      CancelQuotes();
      return;
    }
    status_msg = kMarketMakerRunningText;
    KeepPairs(*quote);
  }

 private:
  std::shared_ptr<const future::Order> OrderRecord(const std::string& order_id) const {
    return LatestRecord<future::Order>(*engine_,
                                       future::OrderBase::MakeKey(account_key_, order_id));
  }

  // Notes new fills of the side's order (the pause clock, the hedge) and
  // forgets a finished order.
  void FollowFills(QuoteSide& side, const md::Instrument* quote) {
    if (side.order_id.empty()) return;
    const auto order = OrderRecord(side.order_id);
    if (!order) return;
    const int32_t filled = side.seen_left - order->volume_left;
    if (filled > 0) {
      last_fill_ns_ = NowAsEpochNano();
      if (run_hedge && quote) Hedge(*order, filled);
    }
    side.seen_left = order->volume_left;
    if (order->status != future::OrderStatus::kAlive) side.order_id.clear();
  }

  // Hedges `volume` lots of a fill of `filled_order`, the other way. On the
  // quoted contract the hedge starts from the fill price; on another
  // contract, whose prices are not the quoted one's, from that contract's
  // own quote: a sell at its bid, a buy at its ask (its last price when that
  // side is empty). Positive adjustments move the price toward filling.
  void Hedge(const future::Order& filled_order, int32_t volume) {
    const Direction direction =
        filled_order.direction == Direction::kBuy ? Direction::kSell : Direction::kBuy;
    const std::string symbol =
        hedge_instrument_id.empty() ? filled_order.Symbol() : hedge_instrument_id;
    const auto hedge_quote = LatestRecord<md::Instrument>(*engine_, symbol);
    if (!hedge_quote) return;
    double price = filled_order.limit_price;
    if (symbol != filled_order.Symbol()) {
      price = direction == Direction::kSell ? hedge_quote->bid_price[0] : hedge_quote->ask_price[0];
      if (!UsablePrice(price)) price = hedge_quote->last_price;
      if (!UsablePrice(price)) return;
    }
    const double adjust = hedge_order_max_price_adjust * hedge_quote->PriceTick();
    price = direction == Direction::kSell ? price - adjust : price + adjust;
    const std::string order_id = Place(symbol, direction, price, volume);
    if (!order_id.empty()) hedges_.insert(order_id);
  }

  // Why the quoting pauses, a refusal's wait aside.
  std::optional<std::string> PauseReason(const md::Instrument& quote) const {
    const double tick = quote.PriceTick();
    if (pause_seconds_when_trade > 0 && last_fill_ns_ != 0 &&
        NowAsEpochNano() - last_fill_ns_ <
            static_cast<int64_t>(pause_seconds_when_trade * kNanoPerSecond)) {
      return PauseAfterTradeText(pause_seconds_when_trade);
    }
    const double bid = quote.bid_price[0];
    const double ask = quote.ask_price[0];
    if (!UsablePrice(bid) || !UsablePrice(ask) || !(tick > 0)) return kOneSidedMarketText;
    if ((ask - bid) / tick > spread_limit + kPriceEpsilon) return WideSpreadText(spread_limit);
    if ((quote.upper_limit - ask) / tick < price_limit - kPriceEpsilon ||
        (bid - quote.lower_limit) / tick < price_limit - kPriceEpsilon) {
      return kNearLimitPriceText;
    }
    const auto position = PositionRecord(quote.symbol);
    // No position record yet: flat, with nothing closed.
    const int32_t net = position ? position->VolumeNet() : 0;
    const double close_profit = position ? position->CloseProfit() : 0.0;
    if ((net < 0 ? -net : net) > net_position_limit) return NetPositionText(net_position_limit);
    if (-close_profit > close_profit_limit) return kCloseLossText;
    if (move_speed_limit > 0 && move_speed_ > move_speed_limit) {
      return MoveSpeedText(move_speed_limit);
    }
    if (!InWindow()) return kOutsideWindowsText;
    return std::nullopt;
  }

  // Measures how fast the middle of the best prices moved, in ticks per
  // second of quote time, between the last two quotes of different times.
  void FollowMoveSpeed(const md::Instrument& quote) {
    const double tick = quote.PriceTick();
    if (!UsablePrice(quote.bid_price[0]) || !UsablePrice(quote.ask_price[0]) || !(tick > 0)) {
      return;
    }
    if (quote.datetime <= last_quote_ns_) return;
    const double mid = (quote.bid_price[0] + quote.ask_price[0]) / 2;
    if (last_quote_ns_ != 0) {
      const double seconds = static_cast<double>(quote.datetime - last_quote_ns_) / kNanoPerSecond;
      move_speed_ = std::fabs(mid - last_mid_) / tick / seconds;
    }
    last_quote_ns_ = quote.datetime;
    last_mid_ = mid;
  }

  bool InWindow() const {
    if (time_range.empty()) return true;
    const std::tm local = EpochNanoToLocalDateTime(NowAsEpochNano(), kLocalUtcOffsetHours).date;
    int hhmmss = local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec;
    if (local.tm_hour < kNightEndHour) hhmmss += 240000;
    const auto after = time_range.upper_bound(hhmmss);
    return after != time_range.begin() && std::prev(after)->second;
  }

  std::shared_ptr<const future::Position> PositionRecord(const std::string& symbol) const {
    return LatestRecord<future::Position>(*engine_,
                                          future::PositionBase::MakeKey(account_key_, 0, symbol));
  }

  // Keeps the first and the second quote pair.
  void KeepPairs(const md::Instrument& quote) {
    KeepPair(sides_[0], sides_[1], quote, quote_spread, quote_volume);
    KeepPair(sides_[2], sides_[3], quote, quote_spread_2, quote_volume_2);
  }

  // Keeps one quote pair `spread` ticks apart around the middle of the best
  // prices, each side stepping back a tick where the best volume is thin. A
  // side is placed only once the other side is empty or at its own new
  // price: beside an order still at an old price (its cancel under way) the
  // pair could be narrower than `spread`.
  // Where the pair cannot sit evenly around the middle (an even spread on a
  // market an odd number of ticks wide), the half tick goes against the
  // position held: a long position gets the lower pair, which sells at the
  // nearer price, a short one the upper pair, so the quotes' fills do not
  // keep adding to one side.
  void KeepPair(QuoteSide& buy, QuoteSide& sell, const md::Instrument& quote, int32_t spread,
                int32_t volume) {
    const double tick = quote.PriceTick();
    const double mid = (quote.bid_price[0] + quote.ask_price[0]) / 2;
    const double lowest = (mid - spread * tick / 2) / tick;
    double bid = std::floor(lowest + kPriceEpsilon) * tick;
    if (lowest - std::floor(lowest + kPriceEpsilon) > kPriceEpsilon) {
      const auto position = PositionRecord(quote.symbol);
      if (position && position->VolumeNet() < 0) bid += tick;
    }
    double ask = bid + spread * tick;
    if (quote.bid_volume[0] < bid_min_volume) bid -= tick;
    if (quote.ask_volume[0] < ask_min_volume) ask += tick;
    const bool buy_settled = Settle(buy, bid, volume);
    if (!Settle(sell, ask, volume) || !buy_settled) return;
    PlaceQuote(buy, quote, bid, volume);
    PlaceQuote(sell, quote, ask, volume);
  }

  // Whether the side's quote, if it has one, is the wanted one; a quote
  // elsewhere, or one no longer wanted, is cancelled.
  bool Settle(QuoteSide& side, double price, int32_t volume) {
    if (side.order_id.empty()) return true;
    const auto order = OrderRecord(side.order_id);
    if (order && (volume <= 0 || std::fabs(order->limit_price - price) > kPriceEpsilon)) {
      Cancel(side.order_id);
      return false;
    }
    return true;
  }

  // Places the side's quote of `volume` lots at `price` when it has none,
  // unless a refusal paused the quoting meanwhile (after an opening order's
  // refusal, a quote that closes is still placed).
  void PlaceQuote(QuoteSide& side, const md::Instrument& quote, double price, int32_t volume) {
    if (!side.order_id.empty() || volume <= 0 || !UsablePrice(price)) return;
    if (RefusalPause() && (!refused_open_ || OffsetFor(quote.symbol, side.direction, volume) ==
                                                 future::Offset::kOpen)) {
      return;
    }
    side.order_id = Place(quote.symbol, side.direction, price, volume);
    side.seen_left = side.order_id.empty() ? 0 : volume;
  }

  // The offset of an order of `volume` lots: it closes the position it meets
  // when the free lots (those of alive closing orders are frozen) cover it
  // and leave `min_position_volume` lots held; it opens otherwise. Where the
  // exchange tells today's lots apart, it closes today's first.
  future::Offset OffsetFor(const std::string& symbol, Direction direction, int32_t volume) const {
    const auto position = PositionRecord(symbol);
    const ClosableLots lots = ClosableBy(direction, position.get());
    if (lots.today + lots.history - std::max(min_position_volume, 0) < volume) {
      return future::Offset::kOpen;
    }
    if (!market::RulesOf(SplitSymbol(symbol).first).splits_close_today)
      return future::Offset::kClose;
    if (lots.today >= volume) return future::Offset::kCloseToday;
    return lots.history >= volume ? future::Offset::kClose : future::Offset::kOpen;
  }

  std::string Place(const std::string& symbol, Direction direction, double price, int32_t volume) {
    const auto [exchange_id, instrument_id] = SplitSymbol(symbol);
    auto command = std::make_shared<future::InsertOrder>(account_key_);
    command->exchange_id = std::string(exchange_id);
    command->instrument_id = std::string(instrument_id);
    command->direction = direction;
    command->offset = OffsetFor(symbol, direction, volume);
    command->price_type = future::PriceType::kLimit;
    command->limit_price = price;
    command->volume = volume;
    command->volume_condition = future::OrderVolumeCondition::kAny;
    command->time_condition = future::OrderTimeCondition::kGfd;
    std::string order_id = gateway_.insert(command);
    if (order_id.empty()) return order_id;
    // A blocking order path may answer with the refusal already: the pause
    // starts now, before the other side is sent.
    if (const auto order = OrderRecord(order_id); order && Refused(*order)) {
      NoteRefusal(*order);
      return {};
    }
    placed_.push_back(order_id);
    // Only a try after the wait counts: a closing quote kept through the
    // wait says nothing of the refused orders.
    if (refusals_ > 0 && !RefusalPause()) retries_.push_back(order_id);
    return order_id;
  }

  // Whether a finished order of this strategy was refused: never accepted by
  // the exchange, nothing of it filled, and not cancelled by the strategy.
  bool Refused(const future::Order& order) const {
    return order.status != future::OrderStatus::kAlive && order.exchange_order_id.empty() &&
           order.volume_left == order.volume_orign && !cancelled_.contains(order.order_id);
  }

  // Pauses the quoting after a refused order, naming the refusal; the quotes
  // still in the market are withdrawn.
  void NoteRefusal(const future::Order& order) {
    ++refusals_;
    refused_ns_ = NowAsEpochNano();
    refusal_ = order.last_msg;
    refused_open_ = order.offset == future::Offset::kOpen;
    retries_.clear();
    if (running) status_msg = RefusedOrderText(RetrySeconds(), refusal_);
    CancelAlive(false, refused_open_);
  }

  // The wait after the last refusal: doubled by each refusal in a row.
  int64_t RetrySeconds() const {
    int64_t seconds = kFirstRetrySeconds;
    for (int i = 1; i < refusals_ && seconds < kLongestRetrySeconds; ++i) seconds *= 2;
    return std::min(seconds, kLongestRetrySeconds);
  }

  bool RefusalPause() const {
    return refusals_ > 0 && NowAsEpochNano() - refused_ns_ < RetrySeconds() * kNanoPerSecond;
  }

  // An order placed since the last refusal that the exchange accepted ends
  // the run of refusals: the next refusal waits the shortest time again.
  void FollowRetries() {
    for (const std::string& order_id : retries_) {
      const auto order = OrderRecord(order_id);
      if (order && !order->exchange_order_id.empty()) {
        refusals_ = 0;
        retries_.clear();
        return;
      }
    }
  }

  // Drops the orders that are known finished, so the lists stay short.
  // A refusal found among them pauses the quoting.
  void ForgetFinished() {
    std::shared_ptr<const future::Order> refused;
    std::erase_if(placed_, [this, &refused](const std::string& order_id) {
      const auto order = OrderRecord(order_id);
      if (!order || order->status == future::OrderStatus::kAlive) return false;
      if (Refused(*order)) refused = order;
      cancelled_.erase(order_id);
      hedges_.erase(order_id);
      return true;
    });
    if (refused) NoteRefusal(*refused);
  }

  void Cancel(const std::string& order_id) {
    if (!cancelled_.insert(order_id).second) return;
    gateway_.cancel(order_id);
  }

  void CancelAll() { CancelAlive(true); }
  void CancelQuotes() { CancelAlive(false); }

  // Cancels the alive orders, the hedges only `with_hedges`, the closing
  // ones only unless `opening_only`.
  void CancelAlive(bool with_hedges, bool opening_only = false) {
    for (const std::string& order_id : placed_) {
      if (!with_hedges && hedges_.count(order_id)) continue;
      const auto order = OrderRecord(order_id);
      if (!order || order->status != future::OrderStatus::kAlive) continue;
      if (opening_only && order->offset != future::Offset::kOpen) continue;
      Cancel(order_id);
    }
  }

  std::shared_ptr<LkApi> engine_;
  std::string account_key_;
  OrderGateway gateway_;
  // The buy and sell sides of the first quote pair, then of the second.
  QuoteSide sides_[4] = {{Direction::kBuy, {}, 0},
                         {Direction::kSell, {}, 0},
                         {Direction::kBuy, {}, 0},
                         {Direction::kSell, {}, 0}};
  // Every order this strategy placed, those it asked to cancel and the
  // hedges among them.
  std::vector<std::string> placed_;
  std::set<std::string> cancelled_;
  std::set<std::string> hedges_;
  int64_t last_fill_ns_ = 0;
  // Refused orders in a row, the time and message of the last one, and the
  // orders placed since it.
  int refusals_ = 0;
  int64_t refused_ns_ = 0;
  std::string refusal_;
  // Whether the last refused order opened: the closing quotes go on.
  bool refused_open_ = false;
  std::vector<std::string> retries_;
  // The quote time and middle price of the last measured quote, and the
  // speed measured at it.
  int64_t last_quote_ns_ = 0;
  double last_mid_ = 0;
  double move_speed_ = 0;
};

}  // namespace

std::shared_ptr<MarketMakerStrategy> MarketMakerStrategy::Create(std::shared_ptr<LkApi> engine) {
  return std::make_shared<MarketMakerStrategyImpl>(std::move(engine));
}

}  // namespace vexa::extension
