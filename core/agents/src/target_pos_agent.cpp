#include "vexa/agents/target_pos_agent.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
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
    // No order of an expired contract is taken: the target could never be
    // pursued, so it is refused now, as an order would be.
    const auto quote = LatestRecord<md::Instrument>(*engine_, symbol_);
    if (quote && quote->expired) throw std::invalid_argument(TargetOnExpiredText(symbol_));
    const auto position = Position();
    const int64_t net = position ? position->VolumeNet() : 0;
    const int64_t gap = volume > net ? volume - net : net - volume;
    if (gap > std::numeric_limits<int32_t>::max()) {
      throw std::invalid_argument(TargetOutOfRangeText(volume));
    }
    target_ = volume;
    reached_ = false;
    // The orders the new target no longer wants are cancelled with it, as a
    // cancel_order of the strategy would be: waiting for the next step would
    // let that step's quote fill them first, past the target.
    if (!orders_.empty() && !LinkDown()) CancelUnwanted();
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
    // A trade session that lost its link refuses every order until it is
    // back: the agent places and chases nothing meanwhile, and plans again
    // from the position as it is once the session has reconnected.
    if (LinkDown()) return 0;
    if (!orders_.empty()) CancelUnwanted();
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
      } else if (!cancelled_.contains(order_id) && order->volume_left > 0 && Refused(*order)) {
        orders_.clear();
        cancelled_.clear();
        // The target is dropped with the refusal: a strategy that goes on
        // after the error is sent no further order until it sets a target.
        target_.reset();
        message_ = TargetOrderFailedText(symbol_, order_id, order->last_msg);
        return -1;
      }
    }
    if (waiting) return 0;
    orders_.clear();
    cancelled_.clear();
    return PlaceNextGroup(*quote);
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

  bool LinkDown() const { return gateway_.link_down && gateway_.link_down(); }

  // Whether an order of the agent that ended with lots left was refused,
  // which ends the strategy. An order the exchange accepted and that ended
  // by another hand (the day's end, a trade server's restart, a cancel not
  // the agent's own) is no fault of the task: the next group is planned
  // from the position as it is then, at the next step in session.
  bool Refused(const future::Order& order) const {
    return order.exchange_order_id.empty() && !LotsChangedAge(order);
  }

  // Whether a close order that ended with lots left found fewer lots of the
  // age it names than it had left: planned on today's lots just before a
  // day's end and executed after it, when they are history lots. No fault of
  // the task either.
  bool LotsChangedAge(const future::Order& order) const {
    if (order.offset == Offset::kOpen || !market::RulesOf(exchange_id_).splits_close_today) {
      return false;
    }
    const ClosableLots lots = ClosableBy(order.direction, Position().get());
    const int32_t of_its_age = order.offset == Offset::kCloseToday ? lots.today : lots.history;
    return of_its_age < order.volume_left;
  }

  // Cancels the pending orders the target no longer wants: all of them when
  // their lots left would take the net position past the target, in their
  // direction (a target moved back, or to the other side).
  void CancelUnwanted() {
    const auto position = Position();
    const int64_t gap = int64_t{*target_} - (position ? position->VolumeNet() : 0);
    std::vector<std::shared_ptr<const future::Order>> pending;
    int64_t buying = 0;
    int64_t selling = 0;
    for (const std::string& order_id : orders_) {
      if (cancelled_.contains(order_id)) continue;
      auto order =
          LatestRecord<future::Order>(*engine_, future::OrderBase::MakeKey(account_key_, order_id));
      if (!order || order->status != future::OrderStatus::kAlive) continue;
      (order->direction == Direction::kBuy ? buying : selling) += order->volume_left;
      pending.push_back(std::move(order));
    }
    for (const auto& order : pending) {
      const bool buys = order->direction == Direction::kBuy;
      if ((buys ? buying : selling) <= (buys ? gap : -gap)) continue;
      cancelled_.insert(order->order_id);
      gateway_.cancel(order->order_id);
    }
  }

  // The orders of the first group that has any, toward the target; -1 (the
  // message set) when no order volume can carry the gap.
  int PlaceNextGroup(const md::Instrument& quote) {
    const auto position = Position();
    const int32_t net = position ? position->VolumeNet() : 0;
    // Closes already working (others': the agent has none pending now) take
    // their frozen lots away: the target is reckoned from the net they
    // leave, so that the net never passes it once they fill.
    const int64_t left_net = LeftNet(position.get());
    if (left_net == *target_) {
      // Reached once those closes have filled; until then each step looks
      // again (a close cancelled meanwhile frees its lots).
      if (net == *target_) reached_ = true;
      return 0;
    }
    const Direction direction = *target_ > left_net ? Direction::kBuy : Direction::kSell;
    const int64_t gap = *target_ > left_net ? *target_ - left_net : left_net - *target_;
    // A volume no order can carry: a target near the int32 range's end, in
    // reach of the net when it was set but not of the net the working closes
    // leave.
    if (gap > std::numeric_limits<int32_t>::max()) {
      message_ = TargetOutOfRangeText(*target_);
      return -1;
    }
    const auto wanted = static_cast<int32_t>(gap);
    const ClosableLots lots = ClosableBy(direction, position.get());
    const bool splits = market::RulesOf(exchange_id_).splits_close_today;
    for (const auto& group : groups_) {
      const std::vector<PlannedOrder> planned = PlanGroup(group, wanted, lots, splits);
      if (planned.empty()) continue;
      const auto price = WantedPrice(direction, quote);
      if (!price) return 0;
      for (const PlannedOrder& order : planned) Place(direction, order, *price);
      return 0;
    }
    return 0;
  }

  // The net position once the closes working on it have filled.
  static int64_t LeftNet(const future::Position* position) {
    if (!position) return 0;
    const int64_t frozen_long =
        int64_t{position->volume_long_frozen_today} + position->volume_long_frozen_his;
    const int64_t frozen_short =
        int64_t{position->volume_short_frozen_today} + position->volume_short_frozen_his;
    return position->VolumeNet() - frozen_long + frozen_short;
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
    if (order_callback_) order_callback_(order_id);
    // Refused because the session lost its link while it was placed: the
    // group is planned again once the session is back.
    if (LinkDown()) return;
    orders_.push_back(order_id);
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
