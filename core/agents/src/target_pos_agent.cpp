#include "vexa/agents/target_pos_agent.h"

#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "agent_messages.h"
#include "agent_store.h"
#include "offset_priority.h"
#include "vexa/market/exchange_rules.h"
#include "vexa/records/future.h"
#include "vexa/records/key.h"
#include "vexa/records/md.h"

namespace vexa::extension {
namespace {

using future::Direction;
using future::Offset;

// Two prices are the same order price when they differ by less than this.
constexpr double kPriceEpsilon = 1e-6;

bool UsablePrice(double price) {
  return std::isfinite(price) && price > 0;
}

struct PlannedOrder {
  Offset offset;
  int32_t volume;
};

class TargetPosAgentImpl final : public TargetPosAgent {
 public:
  TargetPosAgentImpl(std::shared_ptr<LkApi> engine, std::string account_key, std::string symbol,
                     int32_t unit, std::string price_mode, OffsetGroups groups,
                     PriceFunction price_function)
      : engine_(std::move(engine)),
        account_key_(std::move(account_key)),
        symbol_(std::move(symbol)),
        unit_(unit),
        price_mode_(std::move(price_mode)),
        groups_(std::move(groups)),
        price_function_(std::move(price_function)),
        gateway_(EngineOrderGateway(engine_, account_key_, "TPA." + symbol_ + ".")) {
    const auto [exchange_id, instrument_id] = SplitSymbol(symbol_);
    exchange_id_ = exchange_id;
    instrument_id_ = instrument_id;
  }

  void SetTargetVolume(int32_t volume) override {
    target_ = volume;
    reached_ = false;
  }
  void SetOrderCallback(std::function<void(const std::string&)> callback) override {
    order_callback_ = std::move(callback);
  }
  void SetOrderGateway(OrderGateway gateway) override { gateway_ = std::move(gateway); }
  void SetSessionTest(SessionTest test) override { session_test_ = std::move(test); }
  const std::string& GetMessage() const override { return message_; }

  int RunOnce() override {
    // A reached target rests until a new one is set: nothing of the
    // engine is read while it rests.
    if (!target_ || reached_) return 0;
    const auto quote = LatestRecord<md::Instrument>(*engine_, symbol_);
    if (!quote || quote->exchange_time.empty()) return 0;
    // An expired contract trades no more: the agent places its order anyway,
    // so the exchange refuses it as it refuses any order on it, and the next
    // step reports the refusal instead of waiting for a session that never
    // comes.
    if (session_test_ && !quote->expired && !session_test_(*quote)) return 0;
    bool waiting = false;
    for (const std::string& order_id : orders_) {
      const auto order =
          LatestRecord<future::Order>(*engine_, future::OrderBase::MakeKey(account_key_, order_id));
      if (!order) continue;
      if (order->status == future::OrderStatus::kAlive) {
        waiting = true;
        ChaseIfMoved(*order, *quote);
      } else if (!cancelled_.contains(order_id) && order->volume_left > 0 &&
                 !LotsChangedAge(*order)) {
        orders_.clear();
        cancelled_.clear();
        message_ = TargetOrderFailedText(symbol_, order_id, order->last_msg);
        return -1;
      }
    }
    if (waiting) return 0;
    orders_.clear();
    cancelled_.clear();
    PlaceNextGroup(*quote);
    return 0;
  }

 private:
  // The price an order of `direction` should have now, if there is one.
  std::optional<double> WantedPrice(Direction direction, const md::Instrument& quote) const {
    double price = 0;
    if (price_function_) {
      price = price_function_(direction);
    } else {
      const bool at_ask = (direction == Direction::kBuy) == (price_mode_ != kPassivePriceMode);
      price = at_ask ? quote.ask_price[0] : quote.bid_price[0];
    }
    if (!UsablePrice(price)) price = quote.last_price;
    if (!UsablePrice(price)) return std::nullopt;
    return price;
  }

  void ChaseIfMoved(const future::Order& order, const md::Instrument& quote) {
    if (cancelled_.contains(order.order_id)) return;
    const auto price = WantedPrice(order.direction, quote);
    if (!price || std::fabs(*price - order.limit_price) < kPriceEpsilon) return;
    cancelled_.insert(order.order_id);
    gateway_.cancel(order.order_id);
  }

  std::shared_ptr<const future::Position> Position() const {
    return LatestRecord<future::Position>(
        *engine_, future::PositionBase::MakeKey(account_key_, unit_, symbol_));
  }

  // Whether a close order that ended with lots left found fewer lots of the
  // age it names than it had left: planned on today's lots just before a
  // day's end and executed after it, when they are history lots. No fault of
  // the task: the next group is planned from the position as it is now.
  bool LotsChangedAge(const future::Order& order) const {
    if (order.offset == Offset::kOpen || !market::RulesOf(exchange_id_).splits_close_today) {
      return false;
    }
    const ClosableLots lots = ClosableBy(order.direction, Position().get());
    const int32_t of_its_age = order.offset == Offset::kCloseToday ? lots.today : lots.history;
    return of_its_age < order.volume_left;
  }

  // The orders of the first group that has any, toward the target.
  void PlaceNextGroup(const md::Instrument& quote) {
    const auto position = Position();
    const int32_t net = position ? position->VolumeNet() : 0;
    if (net == *target_) {
      reached_ = true;
      return;
    }
    const Direction direction = *target_ > net ? Direction::kBuy : Direction::kSell;
    const int32_t wanted = *target_ > net ? *target_ - net : net - *target_;
    const ClosableLots lots = ClosableBy(direction, position.get());
    const bool splits = market::RulesOf(exchange_id_).splits_close_today;
    for (const auto& group : groups_) {
      const std::vector<PlannedOrder> planned = PlanGroup(group, wanted, lots, splits);
      if (planned.empty()) continue;
      const auto price = WantedPrice(direction, quote);
      if (!price) return;
      for (const PlannedOrder& order : planned) Place(direction, order, *price);
      return;
    }
  }

  // The orders of one group: closes take the lots of their age, opens the
  // rest; orders of the same offset are merged.
  static std::vector<PlannedOrder> PlanGroup(const std::vector<OffsetStep>& group, int32_t wanted,
                                             const ClosableLots& lots, bool splits) {
    std::vector<PlannedOrder> planned;
    const auto add = [&planned](Offset offset, int32_t volume) {
      if (volume <= 0) return;
      for (PlannedOrder& order : planned) {
        if (order.offset == offset) {
          order.volume += volume;
          return;
        }
      }
      planned.push_back({offset, volume});
    };
    int32_t left = wanted;
    for (const OffsetStep step : group) {
      int32_t volume = 0;
      Offset offset = Offset::kClose;
      switch (step) {
        case OffsetStep::kCloseToday:
          volume = std::min(left, lots.today);
          if (splits) offset = Offset::kCloseToday;
          break;
        case OffsetStep::kCloseHistory:
          volume = std::min(left, lots.history);
          break;
        case OffsetStep::kOpen:
          volume = left;
          offset = Offset::kOpen;
          break;
      }
      add(offset, volume);
      left -= volume;
    }
    return planned;
  }

  void Place(Direction direction, const PlannedOrder& planned, double price) {
    auto command = std::make_shared<future::InsertOrder>(account_key_);
    command->unit_id = unit_;
    command->exchange_id = exchange_id_;
    command->instrument_id = instrument_id_;
    command->direction = direction;
    command->offset = planned.offset;
    command->price_type = future::PriceType::kLimit;
    command->limit_price = price;
    command->volume = planned.volume;
    command->volume_condition = future::OrderVolumeCondition::kAny;
    command->time_condition = future::OrderTimeCondition::kGfd;
    const std::string order_id = gateway_.insert(command);
    if (order_id.empty()) return;
    orders_.push_back(order_id);
    if (order_callback_) order_callback_(order_id);
  }

  std::shared_ptr<LkApi> engine_;
  std::string account_key_;
  std::string symbol_;
  std::string exchange_id_;
  std::string instrument_id_;
  int32_t unit_;
  std::string price_mode_;
  OffsetGroups groups_;
  PriceFunction price_function_;
  OrderGateway gateway_;
  std::function<void(const std::string&)> order_callback_;
  SessionTest session_test_;
  std::optional<int32_t> target_;
  // The net position met the target with no order of the agent pending.
  bool reached_ = false;
  // The orders of the group in progress, and those this agent cancelled.
  std::vector<std::string> orders_;
  std::set<std::string> cancelled_;
  std::string message_;
};

}  // namespace

std::shared_ptr<TargetPosAgent> TargetPosAgent::Create(
    std::shared_ptr<LkApi> engine, const std::string& account_key, const std::string& symbol,
    int32_t trading_unit, const std::string& price_mode, const std::string& offset_priority,
    PriceFunction price_function) {
  return std::make_shared<TargetPosAgentImpl>(std::move(engine), account_key, symbol, trading_unit,
                                              price_mode, ParseOffsetPriority(offset_priority),
                                              std::move(price_function));
}

}  // namespace vexa::extension
