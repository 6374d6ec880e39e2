#include "vexa/simulator/sim_book.h"

#include <algorithm>
#include <cmath>

#include "vexa/base/time.h"
#include "vexa/market/call_auction.h"
#include "vexa/market/exchange_rules.h"
#include "vexa/records/order_request.h"
#include "vexa/simulator/matcher.h"
#include "vexa/simulator/price_rules.h"
#include "vexa/simulator/sim_lots.h"
#include "vexa/simulator/sim_messages.h"
#include "vexa/simulator/sim_options.h"

namespace vexa::simulator {
namespace {

constexpr double kMoneyEpsilon = 1e-6;

PositionSide& ClosedSide(SimPosition& pos, Direction dir) {
  // A sell closes the long side, a buy the short side.
  return dir == Direction::kSell ? pos.long_side : pos.short_side;
}

PositionSide& OpenedSide(SimPosition& pos, Direction dir) {
  return dir == Direction::kBuy ? pos.long_side : pos.short_side;
}

// The best price of the other side, which an order of `dir` trades at: a
// buy the ask, a sell the bid.
double OppositePrice(const SimQuote& quote, Direction dir) {
  return dir == Direction::kBuy ? quote.ask_price1 : quote.bid_price1;
}

// Takes `his` history lots and `today` lots of the side `dir` closes at
// `price` and returns their close profit. First in, first out within each
// kind: history lots against the price they were marked at, today's lots
// against their own open price.
double CloseLotsAt(SimPosition& pos, Direction dir, int his, int today, double price, double vm) {
  PositionSide& side = ClosedSide(pos, dir);
  const double sign = dir == Direction::kSell ? 1.0 : -1.0;  // closing long : short
  double profit = 0.0;
  if (his > 0) {
    const ClosedLots c = CloseLots(side, false, his, vm);
    profit += sign * (price * his * vm - c.position_cost);
  }
  if (today > 0) {
    const ClosedLots c = CloseLots(side, true, today, vm);
    profit += sign * (price * today * vm - c.open_cost);
  }
  return profit;
}

}  // namespace

SimBook::SimBook(std::string account_key, const MarketSource* market, MatchingOptions options)
    : key_(std::move(account_key)), market_(market), options_(options) {
  account_.pre_balance = kOpeningBalance;
  RecomputeAccount();
}

double SimBook::CommissionPerLot(const SimInstrument& ins, const SimRate* rate, Offset kind,
                                 double price) const {
  double v = kNaN;
  if (rate) {
    v = kind == Offset::kOpen    ? rate->open_commission
        : kind == Offset::kClose ? rate->close_commission
                                 : rate->close_today_commission;
  }
  if (IsSet(v)) return v;
  return ins.commission_ratio > 0
             ? ins.commission + price * ins.volume_multiple * ins.commission_ratio
             : ins.commission;
}

double SimBook::MarginPerLot(const SimInstrument& ins, const SimRate* rate, double price) const {
  if (rate && IsSet(rate->margin)) return rate->margin;
  if (ins.IsOption()) {
    return price * ins.volume_multiple +
           ShortOptionUnderlyingMargin(ins, UnderlyingPrice(ins, UnderlyingMark::kMargin));
  }
  return price * ins.volume_multiple * ins.margin_ratio;
}

double SimBook::UnderlyingPrice(const SimInstrument& ins, UnderlyingMark mark) const {
  // A margin takes the settlement once the day has one, else the previous
  // settlement; an exercise the day's settlement, else its last price (an
  // index has no settlement). Without any quote: the strike.
  if (const SimQuote* q = market_->FindQuote(ins.option.underlying)) {
    const bool margin = mark == UnderlyingMark::kMargin;
    for (double v : {q->settlement, margin ? q->pre_settlement : q->last_price,
                     margin ? q->last_price : q->pre_settlement}) {
      if (IsSet(v)) return v;
    }
  }
  return ins.option.strike;
}

const SimRate* SimBook::FindRate(std::string_view symbol) const {
  auto it = rates_.find(symbol);
  return it == rates_.end() ? nullptr : &it->second;
}

const SimRate* SimBook::RateOf(const SimPosition& p) const {
  // Most accounts set no rate: no symbol to make then.
  return rates_.empty() ? nullptr : FindRate(p.Symbol());
}

const SimOrder* SimBook::FindOrder(const std::string& order_id) const {
  auto it = order_index_.find(order_id);
  return it == order_index_.end() ? nullptr : &it->second->order;
}

bool SimBook::HasAliveOrders(std::string_view symbol) const {
  auto it = alive_by_symbol_.find(symbol);
  return it != alive_by_symbol_.end() && !it->second.empty();
}

bool SimBook::Follows(std::string_view symbol) const {
  if (HasAliveOrders(symbol)) return true;
  const SimPosition* p = FindPosition(symbol);
  return p != nullptr && (p->VolumeLong() != 0 || p->VolumeShort() != 0);
}

const SimPosition* SimBook::FindPosition(std::string_view symbol) const {
  auto it = positions_.find(symbol);
  return it == positions_.end() ? nullptr : &it->second.pos;
}

void SimBook::MarkOrder(OrderSlot& slot) {
  if (!slot.dirty) {
    slot.dirty = true;
    dirty_orders_.push_back(&slot);
  }
}

void SimBook::MarkPosition(PositionSlot& ps) {
  if (!ps.dirty) {
    ps.dirty = true;
    dirty_positions_.push_back(&ps);
  }
}

SimBook::InsertResult SimBook::InsertOrder(const OrderRequest& request, int64_t now) {
  std::string id = request.order_id;
  if (id.empty()) {
    // Generated ids only collide with ids that callers chose themselves.
    do {
      id = std::to_string(next_order_seq_++);
    } while (caller_ids_ && order_index_.count(id));
  } else if (order_index_.count(id)) {
    return {nullptr, msg::kDuplicateOrderId};
  } else {
    caller_ids_ = true;
  }
  fresh_ = false;

  OrderSlot& slot = orders_.emplace_back();
  order_index_.emplace(id, &slot);
  SimOrder& o = slot.order;
  records::PlaceRequest(o, request);
  o.order_id = std::move(id);
  o.insert_date_time = now;

  const std::string symbol = o.Symbol();
  slot.ins = market_->FindInstrument(symbol);
  const SimQuote* quote = market_->FindQuote(symbol);
  if (std::string reason = Validate(slot, quote, now); !reason.empty()) {
    return Refuse(slot, reason);
  }

  const SimInstrument& ins = *slot.ins;
  const SimRate* rate = FindRate(symbol);
  // The funds of an order that trades at once are those of the price it
  // trades at (a sell limit under the bid fills at the bid), not its limit.
  const bool buys = o.direction == Direction::kBuy;
  const double opposite = quote ? OppositePrice(*quote, o.direction) : kNaN;
  const bool marketable = o.price_type == PriceType::kAny ||
                          (quote && quote->trading && IsSet(opposite) &&
                           (buys ? opposite <= o.limit_price : opposite >= o.limit_price));
  const double price = marketable ? opposite : o.limit_price;
  if (o.offset == Offset::kOpen) {
    const OpenCost cost = OpenCostPerLot(ins, rate, o.direction, price);
    // Filled at once, the lots are marked at the last price in the same step.
    const double mark_loss =
        marketable ? MarkLossPerLot(ins, o.direction, price, quote->last_price) : 0.0;
    if (o.volume_left * (cost.Total() + mark_loss) > account().available + kMoneyEpsilon) {
      return Refuse(slot, msg::kNoFunds);
    }
    o.frozen_margin_per_lot = cost.margin;
    o.frozen_premium_per_lot = cost.premium;
    o.frozen_commission_per_lot = cost.commission;
  } else {
    // Nothing to close: refuse without making an empty position.
    if (!positions_.count(symbol)) {
      return Refuse(slot,
                    market::RulesOf(o.exchange_id).splits_close_today
                        ? (o.offset == Offset::kCloseToday ? msg::kNoCloseToday : msg::kNoCloseHis)
                        : msg::kNoClose);
    }
    if (const char* reason = FreezeClose(slot, PositionOf(o, slot.ins), price)) {
      return Refuse(slot, reason);
    }
  }

  frozen_margin_ += o.FrozenMargin();
  frozen_premium_ += o.FrozenPremium();
  frozen_commission_ += o.FrozenCommission();
  o.exchange_order_id = o.order_id;
  o.last_msg = msg::kAccepted;
  alive_by_symbol_[symbol].push_back(&slot);
  ++alive_count_;
  MarkOrder(slot);

  if (quote && quote->trading) TryMatch(slot, *quote, true, now);
  if (o.status == OrderStatus::kAlive && o.time_condition == OrderTimeCondition::kIoc) {
    Finish(slot, o.volume_left == o.volume_orign ? msg::kIocCancelled : msg::kIocPartCancelled);
  }
  RecomputeAccount();
  return {&o, nullptr};
}

std::string SimBook::Validate(OrderSlot& slot, const SimQuote* quote, int64_t now) {
  const SimOrder& o = slot.order;
  if (o.volume_orign <= 0) return msg::kBadVolume;
  if (o.direction != Direction::kBuy && o.direction != Direction::kSell) return msg::kBadDirection;
  if (o.offset != Offset::kOpen && o.offset != Offset::kClose && o.offset != Offset::kCloseToday) {
    return msg::kBadOffset;
  }
  if (o.price_type != PriceType::kLimit && o.price_type != PriceType::kAny)
    return msg::kBadPriceType;
  if ((o.time_condition != OrderTimeCondition::kIoc &&
       o.time_condition != OrderTimeCondition::kGfd) ||
      (o.volume_condition != OrderVolumeCondition::kAny &&
       o.volume_condition != OrderVolumeCondition::kAll)) {
    return msg::kBadCondition;
  }
  if (!slot.ins) return msg::kUnknownInstrument;
  if (!slot.ins->derivative) return msg::kNotFuturesInstrument + o.Symbol();
  if (slot.ins->ExpiredAt(now)) return msg::kExpiredInstrument;
  // Orders open with the call auction before the first session.
  const int64_t auction_entry =
      int64_t{market::CallAuctionOf(o.exchange_id).entry_before} * kNanoPerSecond;
  if (slot.ins->ListedAfter(now + auction_entry)) {
    return msg::NotListedYet(slot.ins->list_datetime);
  }
  bool trading = quote && quote->trading;
  if (o.price_type == PriceType::kLimit) {
    if (!std::isfinite(o.limit_price) || o.limit_price <= 0) return msg::kBadPrice;
    // Outside the sessions the quote's limits are those of the session
    // before: the order meets the limits of its own session when it opens.
    if (trading && OutsidePriceLimits(o.limit_price, quote->lower_limit, quote->upper_limit)) {
      return msg::kPriceOutOfLimit;
    }
    if (!IsTickMultiple(o.limit_price, slot.ins->price_tick)) return msg::kPriceNotTick;
    if (!trading && o.time_condition == OrderTimeCondition::kIoc) return msg::kNotTrading;
  } else {
    // A market order trades now or never.
    if (!trading) return msg::kNotTrading;
    if (!std::isfinite(OppositePrice(*quote, o.direction))) return msg::kNoMarketPrice;
  }
  return {};
}

const char* SimBook::FreezeClose(OrderSlot& slot, PositionSlot& ps, double price) {
  SimOrder& o = slot.order;
  PositionSide& side = ClosedSide(ps.pos, o.direction);
  int free_his = side.his - side.frozen_his;
  int free_today = side.today - side.frozen_today;
  int want = o.volume_left;
  int take_his = 0;
  int take_today = 0;
  if (market::RulesOf(o.exchange_id).splits_close_today) {
    if (o.offset == Offset::kCloseToday) {
      if (want > free_today) return msg::kNoCloseToday;
      take_today = want;
    } else {
      if (want > free_his) return msg::kNoCloseHis;
      take_his = want;
    }
  } else {
    if (want > free_his + free_today) return msg::kNoClose;
    take_his = std::min(want, free_his);
    take_today = want - take_his;
  }
  side.frozen_his += take_his;
  side.frozen_today += take_today;
  o.frozen_his = take_his;
  o.frozen_today = take_today;
  const SimRate* rate = RateOf(ps.pos);
  o.frozen_commission_per_lot =
      (take_his * CommissionPerLot(*slot.ins, rate, Offset::kClose, price) +
       take_today * CommissionPerLot(*slot.ins, rate, Offset::kCloseToday, price)) /
      want;
  MarkPosition(ps);
  return nullptr;
}

SimBook::InsertResult SimBook::Refuse(OrderSlot& slot, std::string_view reason) {
  SimOrder& o = slot.order;
  records::FinishRefused(o, reason);
  MarkOrder(slot);
  Notice("委托单 " + o.order_id + " " + o.last_msg);
  return {&o, o.last_msg.c_str()};
}

void SimBook::ReleaseFrozen(OrderSlot& slot) {
  SimOrder& o = slot.order;
  frozen_margin_ -= o.FrozenMargin();
  frozen_premium_ -= o.FrozenPremium();
  frozen_commission_ -= o.FrozenCommission();
  if (o.frozen_his || o.frozen_today) {
    auto it = positions_.find(o.Symbol());
    if (it != positions_.end()) {
      PositionSide& side = ClosedSide(it->second.pos, o.direction);
      side.frozen_his -= o.frozen_his;
      side.frozen_today -= o.frozen_today;
      MarkPosition(it->second);
    }
    o.frozen_his = 0;
    o.frozen_today = 0;
  }
}

void SimBook::FinishAlive(const char* msg) {
  // Every order of the book stays in orders_: with none alive (the usual end
  // of a day) the walk over all of them is skipped.
  if (alive_count_ == 0) return;
  for (OrderSlot& slot : orders_) {
    if (slot.order.status == OrderStatus::kAlive) Finish(slot, msg);
  }
}

void SimBook::RemoveAlive(OrderSlot& slot) {
  auto it = alive_by_symbol_.find(slot.order.Symbol());
  if (it == alive_by_symbol_.end()) return;
  auto& list = it->second;
  auto pos = std::find(list.begin(), list.end(), &slot);
  if (pos != list.end()) {
    list.erase(pos);
    --alive_count_;
  }
  if (alive_count_ == 0) {
    // Nothing is frozen any more: drop the rounding left by the running sums.
    frozen_margin_ = 0.0;
    frozen_premium_ = 0.0;
    frozen_commission_ = 0.0;
  }
}

void SimBook::Finish(OrderSlot& slot, const char* reason) {
  SimOrder& o = slot.order;
  ReleaseFrozen(slot);
  o.frozen_margin_per_lot = 0.0;
  o.frozen_premium_per_lot = 0.0;
  o.frozen_commission_per_lot = 0.0;
  o.status = OrderStatus::kFinished;
  o.last_msg = reason;
  RemoveAlive(slot);
  MarkOrder(slot);
}

const char* SimBook::CancelOrder(const std::string& order_id, int64_t /*now*/) {
  auto it = order_index_.find(order_id);
  if (it == order_index_.end()) return msg::kCancelUnknown;
  OrderSlot& slot = *it->second;
  if (slot.order.status != OrderStatus::kAlive) return msg::kCancelFinished;
  Finish(slot, msg::kCancelled);
  RecomputeAccount();
  return nullptr;
}

void SimBook::TryMatch(OrderSlot& slot, const SimQuote& quote, bool at_insert, int64_t now) {
  const SimOrder& o = slot.order;
  // An order placed while its market was closed meets its session's limits
  // at the session's first quote.
  if (slot.session == kNoSession && o.price_type == PriceType::kLimit &&
      OutsidePriceLimits(o.limit_price, quote.lower_limit, quote.upper_limit)) {
    Finish(slot, msg::kPriceOutOfLimit);
    // What it held back is free again: the account is summed anew.
    account_stale_ = true;
    account_dirty_ = true;
    return;
  }
  if (slot.session != quote.session) at_insert = true;
  slot.session = quote.session;
  const MatchFill fill =
      Match({.buy = o.direction == Direction::kBuy,
             .market = o.price_type == PriceType::kAny,
             .limit_price = o.limit_price,
             .volume_left = o.volume_left,
             .all_or_none = o.volume_condition == OrderVolumeCondition::kAll,
             .resting = !at_insert},
            {quote.bid_price1, quote.ask_price1, quote.bid_volume1, quote.ask_volume1},
            {.price_epsilon = kPriceEpsilon,
             .respect_quote_volume = options_.respect_quote_volume,
             .resting_at_limit = true});
  if (fill.volume == 0) return;
  // An opening order that trades at a price dearer than the funds it holds
  // (placed while the market was closed, it meets the session's first
  // quote) trades only when the account's funds pay for it.
  if (o.offset == Offset::kOpen &&
      !FundsCoverFill(slot, fill.price, fill.volume, quote.last_price)) {
    Finish(slot, msg::kNoFunds);
    account_stale_ = true;
    account_dirty_ = true;
    return;
  }
  Fill(slot, fill.price, fill.volume, now);
}

SimBook::OpenCost SimBook::OpenCostPerLot(const SimInstrument& ins, const SimRate* rate,
                                          Direction direction, double price) const {
  // An option buyer pays the premium and posts no margin.
  const bool buys_option = ins.IsOption() && direction == Direction::kBuy;
  return {.margin = buys_option ? 0.0 : MarginPerLot(ins, rate, price),
          .premium = buys_option ? price * ins.volume_multiple : 0.0,
          .commission = CommissionPerLot(ins, rate, Offset::kOpen, price)};
}

double SimBook::MarkLossPerLot(const SimInstrument& ins, Direction direction, double price,
                               double last_price) {
  if (!IsSet(last_price)) return 0.0;
  const double loss = direction == Direction::kBuy ? price - last_price : last_price - price;
  return loss > 0 ? loss * ins.volume_multiple : 0.0;
}

bool SimBook::FundsCoverFill(OrderSlot& slot, double price, int volume, double last_price) {
  const SimOrder& o = slot.order;
  const OpenCost cost = OpenCostPerLot(*slot.ins, FindRate(o.Symbol()), o.direction, price);
  const double needed = cost.Total() + MarkLossPerLot(*slot.ins, o.direction, price, last_price);
  const double held =
      o.frozen_margin_per_lot + o.frozen_premium_per_lot + o.frozen_commission_per_lot;
  // The usual case: the fill costs no more than what the order holds.
  if (needed <= held + kMoneyEpsilon) return true;
  return volume * (needed - held) <= account().available + kMoneyEpsilon;
}

SimBook::PositionSlot& SimBook::PositionOf(const SimOrder& order, const SimInstrument* ins) {
  return PositionAt(order.exchange_id, order.instrument_id, order.unit_id, ins);
}

SimBook::PositionSlot& SimBook::PositionAt(const std::string& exchange_id,
                                           const std::string& instrument_id, int unit_id,
                                           const SimInstrument* ins) {
  std::string symbol = exchange_id + "." + instrument_id;
  auto it = positions_.find(symbol);
  if (it == positions_.end()) {
    it = positions_.emplace(symbol, PositionSlot{}).first;
    SimPosition& p = it->second.pos;
    p.exchange_id = exchange_id;
    p.instrument_id = instrument_id;
    p.unit_id = unit_id;
  }
  it->second.ins = ins;
  return it->second;
}

void SimBook::Fill(OrderSlot& slot, double price, int volume, int64_t now) {
  SimOrder& o = slot.order;
  const SimInstrument& ins = *slot.ins;
  const double vm = ins.volume_multiple;
  PositionSlot& ps = PositionOf(o, slot.ins);
  SimPosition& pos = ps.pos;
  const SimRate* rate = RateOf(ps.pos);

  SimTrade t = NewTrade(o.exchange_id, o.instrument_id, o.unit_id);
  t.order_id = o.order_id;
  t.direction = o.direction;
  t.offset = o.offset;
  t.price = price;
  t.volume = volume;
  t.trade_date_time = now;
  if (o.offset == Offset::kOpen) {
    OpenLot(OpenedSide(pos, o.direction), volume, price, vm);
    t.commission = volume * CommissionPerLot(ins, rate, Offset::kOpen, price);
  } else {
    PositionSide& side = ClosedSide(pos, o.direction);
    const int k_his = std::min(volume, o.frozen_his);
    const int k_today = volume - k_his;
    const double profit = CloseLotsAt(pos, o.direction, k_his, k_today, price, vm);
    side.frozen_his -= k_his;
    o.frozen_his -= k_his;
    side.frozen_today -= k_today;
    o.frozen_today -= k_today;
    if (k_his > 0) t.commission += k_his * CommissionPerLot(ins, rate, Offset::kClose, price);
    if (k_today > 0)
      t.commission += k_today * CommissionPerLot(ins, rate, Offset::kCloseToday, price);
    t.close_profit = profit;
    // An option's profit shows in its premium and market value instead.
    if (!ins.IsOption()) {
      (o.direction == Direction::kSell ? pos.close_profit_long : pos.close_profit_short) += profit;
      account_.close_profit += profit;
    }
  }
  account_.commission += t.commission;
  // Option premium: the buyer pays it, the seller receives it.
  if (ins.IsOption()) {
    account_.premium += (o.direction == Direction::kSell ? 1.0 : -1.0) * price * volume * vm;
  }

  frozen_margin_ -= o.frozen_margin_per_lot * volume;
  frozen_premium_ -= o.frozen_premium_per_lot * volume;
  frozen_commission_ -= o.frozen_commission_per_lot * volume;
  int filled_before = o.volume_orign - o.volume_left;
  o.trade_price = filled_before == 0
                      ? price
                      : (o.trade_price * filled_before + price * volume) / (filled_before + volume);
  o.volume_left -= volume;
  if (o.volume_left == 0) {
    Finish(slot, msg::kFilled);
  } else {
    o.last_msg = msg::kPartFilled;
    MarkOrder(slot);
  }

  Revalue(ps);
  RecomputeAccount();
  Record(std::move(t));
}

SimTrade SimBook::NewTrade(const std::string& exchange_id, const std::string& instrument_id,
                           int unit_id) {
  SimTrade t;
  t.trade_id = std::to_string(next_trade_seq_++);
  t.exchange_id = exchange_id;
  t.instrument_id = instrument_id;
  t.unit_id = unit_id;
  return t;
}

void SimBook::Record(SimTrade trade) {
  if (trade_hook_) trade_hook_(trade);
  new_trades_.push_back(std::move(trade));
}

void SimBook::Revalue(PositionSlot& ps) {
  Revalue(ps, market_->FindQuote(ps.pos.Symbol()));
}

void SimBook::Revalue(PositionSlot& ps, const SimQuote* q) {
  SimPosition& p = ps.pos;
  double mark = p.last_price;
  if (q && IsSet(q->last_price)) {
    mark = q->last_price;
  } else if (!IsSet(mark) && q && IsSet(q->pre_settlement)) {
    mark = q->pre_settlement;
  }
  ValueAt(ps, mark);
}

void SimBook::ValueAt(PositionSlot& ps, double mark) {
  SimPosition& p = ps.pos;
  if (IsSet(mark)) p.last_price = mark;
  const SimInstrument* ins = ps.ins;
  double vm = ins ? ins->volume_multiple : 1.0;
  double ratio = ins ? ins->margin_ratio : 0.0;
  const SimRate* rate = RateOf(p);
  bool per_lot = rate && IsSet(rate->margin);
  const bool option = ins && ins->IsOption();
  // Short options post their option price plus this much a lot.
  const double option_margin =
      option && !per_lot
          ? ShortOptionUnderlyingMargin(*ins, UnderlyingPrice(*ins, UnderlyingMark::kMargin))
          : 0.0;

  auto value = [&](const PositionSide& s, double sign, double& open_price, double& position_price,
                   double& float_profit, double& position_profit, double& margin,
                   double& market_value) {
    int v = s.Volume();
    if (v == 0) {
      open_price = position_price = kNaN;
      float_profit = position_profit = margin = market_value = 0.0;
      return;
    }
    open_price = s.OpenCost() / (v * vm);
    position_price = s.PositionCost() / (v * vm);
    // Without any price yet the position is held at its own price.
    double at = IsSet(p.last_price) ? p.last_price : position_price;
    double market = at * v * vm;
    float_profit = sign * (market - s.OpenCost());
    if (option) {
      // Options are worth their market value: no position profit, and only
      // the short side posts margin.
      market_value = market;
      position_profit = 0.0;
      margin = sign > 0 ? 0.0 : per_lot ? v * rate->margin : s.PositionCost() + v * option_margin;
      return;
    }
    market_value = 0.0;
    position_profit = sign * (market - s.PositionCost());
    margin = per_lot ? v * rate->margin : s.PositionCost() * ratio;
  };
  value(p.long_side, 1.0, p.open_price_long, p.position_price_long, p.float_profit_long,
        p.position_profit_long, p.margin_long, p.market_value_long);
  value(p.short_side, -1.0, p.open_price_short, p.position_price_short, p.float_profit_short,
        p.position_profit_short, p.margin_short, p.market_value_short);
  MarkPosition(ps);
}

void SimBook::RecomputeAccount() {
  account_stale_ = false;
  SimAccountState& a = account_;
  double position_profit = 0.0, float_profit = 0.0, margin = 0.0, market_value = 0.0;
  for (auto& [symbol, ps] : positions_) {
    const SimPosition& p = ps.pos;
    position_profit += p.position_profit_long + p.position_profit_short;
    float_profit += p.float_profit_long + p.float_profit_short;
    margin += p.margin_long + p.margin_short;
    market_value += p.market_value_long - p.market_value_short;
  }
  a.position_profit = position_profit;
  a.float_profit = float_profit;
  a.margin = margin;
  a.market_value = market_value;
  a.frozen_margin = frozen_margin_;
  a.frozen_premium = frozen_premium_;
  a.frozen_commission = frozen_commission_;
  a.balance = a.pre_balance + a.close_profit + a.position_profit - a.commission + a.premium +
              a.market_value + a.deposit - a.withdraw;
  a.available = a.balance - a.margin - a.frozen_margin - a.frozen_commission - a.frozen_premium -
                a.market_value;
  a.risk_ratio = a.balance > 0 ? 1.0 - a.available / a.balance : 0.0;
  account_dirty_ = true;
}

void SimBook::OnQuote(std::string_view symbol, int64_t now) {
  auto alive = alive_by_symbol_.find(symbol);
  const bool resting_orders = alive != alive_by_symbol_.end() && !alive->second.empty();
  if (resting_orders) {
    const SimQuote* quote = market_->FindQuote(symbol);
    if (quote && quote->trading) {
      // Fills remove orders from the list: walk a copy, made in storage kept
      // from the last quote (taken out of the member while in use).
      std::vector<OrderSlot*> resting = std::move(resting_copy_);
      resting.assign(alive->second.begin(), alive->second.end());
      for (OrderSlot* slot : resting) {
        if (slot->order.status == OrderStatus::kAlive) TryMatch(*slot, *quote, false, now);
      }
      resting.clear();
      resting_copy_ = std::move(resting);
    }
  }
  auto pit = positions_.find(symbol);
  if (pit == positions_.end()) return;
  // A quote whose last price is the one the position is marked at changes
  // neither the position nor the account. Options are valued on their
  // underlying's price too, so they are revalued on every quote. A flat
  // position has nothing to value: it keeps the price it went flat at until
  // it trades again, so that a contract once held costs nothing per quote.
  const PositionSlot& ps = pit->second;
  if (!resting_orders && ps.pos.VolumeLong() == 0 && ps.pos.VolumeShort() == 0) return;
  const SimQuote* quote = market_->FindQuote(symbol);
  const bool same_mark = !resting_orders && ps.ins && !ps.ins->IsOption() && quote &&
                         IsSet(quote->last_price) && quote->last_price == ps.pos.last_price;
  if (same_mark) return;
  Revalue(pit->second, quote);
  // The account sums every position: summed once when next read, not at
  // each of the quotes a step brings.
  account_stale_ = true;
  account_dirty_ = true;
}

const char* SimBook::TransferMoney(double amount, bool into) {
  if (!(amount >= 0) || !std::isfinite(amount)) return msg::kBadAmount;
  if (!into && amount > account().available + kMoneyEpsilon) return msg::kWithdrawTooMuch;
  double& target = fresh_ ? account_.pre_balance : (into ? account_.deposit : account_.withdraw);
  target += (fresh_ && !into) ? -amount : amount;
  RecomputeAccount();
  return nullptr;
}

const char* SimBook::SetRate(const std::string& symbol, const SimRate& rate) {
  if (rate.margin < 0) return msg::kBadMargin;
  if (rate.open_commission < 0 || rate.close_commission < 0 || rate.close_today_commission < 0) {
    return msg::kBadCommission;
  }
  auto [it, added] = rates_.try_emplace(symbol);
  SimRate& r = it->second;
  if (IsSet(rate.margin)) r.margin = rate.margin;
  if (IsSet(rate.open_commission)) r.open_commission = rate.open_commission;
  if (IsSet(rate.close_commission)) r.close_commission = rate.close_commission;
  if (IsSet(rate.close_today_commission)) r.close_today_commission = rate.close_today_commission;
  if (std::find(dirty_rates_.begin(), dirty_rates_.end(), symbol) == dirty_rates_.end()) {
    dirty_rates_.push_back(symbol);
  }
  auto pit = positions_.find(symbol);
  if (pit != positions_.end()) {
    Revalue(pit->second);
    RecomputeAccount();
  }
  return nullptr;
}

double SimBook::ExercisePrice(const SimInstrument& ins, const DayPrice& day_price) const {
  if (day_price) {
    const double own = day_price(ins.option.underlying);
    if (IsSet(own) && own > 0) return own;
  }
  return UnderlyingPrice(ins, UnderlyingMark::kExercise);
}

void SimBook::Expire(int64_t day_end, const DayPrice& day_price) {
  for (auto& [symbol, ps] : positions_) {
    const SimInstrument* ins = ps.ins;
    if (!ins || !ins->IsOption()) continue;
    const OptionTerms& terms = ins->option;
    if (terms.last_exercise_datetime == 0 || terms.last_exercise_datetime >= day_end) continue;
    SimPosition& p = ps.pos;
    const int lots_long = p.VolumeLong();
    const int lots_short = p.VolumeShort();
    if (lots_long == 0 && lots_short == 0) continue;
    const double intrinsic = IntrinsicValue(terms, ExercisePrice(*ins, day_price));
    const SimInstrument* future =
        terms.into_future ? market_->FindInstrument(terms.underlying) : nullptr;
    if (intrinsic <= 0) {
      // A lapse closes the lots at 0: the trade log and the report count it
      // as they count an exercise at its price.
      RecordExercise(p, terms, 0.0, nullptr, terms.last_exercise_datetime);
      Notice(symbol + " " + msg::kOptionLapsed, terms.last_exercise_datetime);
    } else if (future) {
      // A call buys the underlying at the strike, a put sells it; the
      // writer takes the other side.
      PositionSlot& fs = PositionAt(future->exchange_id, future->instrument_id, p.unit_id, future);
      const bool call = terms.option_class == OptionClass::kCall;
      PositionSide& buyer = call ? fs.pos.long_side : fs.pos.short_side;
      PositionSide& writer = call ? fs.pos.short_side : fs.pos.long_side;
      if (lots_long > 0) OpenLot(buyer, lots_long, terms.strike, future->volume_multiple);
      if (lots_short > 0) OpenLot(writer, lots_short, terms.strike, future->volume_multiple);
      Revalue(fs);
      RecordExercise(p, terms, 0.0, future, terms.last_exercise_datetime);
      Notice(symbol + " " + msg::kOptionExercised, terms.last_exercise_datetime);
    } else {
      account_.premium += intrinsic * ins->volume_multiple * (lots_long - lots_short);
      RecordExercise(p, terms, intrinsic, nullptr, terms.last_exercise_datetime);
      Notice(symbol + " " + msg::kOptionCashSettled, terms.last_exercise_datetime);
    }
    p.long_side = PositionSide{};
    p.short_side = PositionSide{};
    ValueAt(ps, p.last_price);
  }
}

void SimBook::RecordExercise(const SimPosition& option, const OptionTerms& terms,
                             double option_price, const SimInstrument* future, int64_t at) {
  const bool call = terms.option_class == OptionClass::kCall;
  // Per side of the option: its lots, the direction that closes them and
  // the direction of the futures lots they become.
  const struct {
    int lots;
    Direction closing;
    Direction into;
  } sides[] = {
      {option.VolumeLong(), Direction::kSell, call ? Direction::kBuy : Direction::kSell},
      {option.VolumeShort(), Direction::kBuy, call ? Direction::kSell : Direction::kBuy},
  };
  for (const auto& side : sides) {
    if (side.lots == 0) continue;
    SimTrade close = NewTrade(option.exchange_id, option.instrument_id, option.unit_id);
    close.direction = side.closing;
    close.offset = Offset::kClose;
    close.price = option_price;
    close.volume = side.lots;
    close.trade_date_time = at;
    Record(std::move(close));
    if (!future) continue;
    SimTrade open = NewTrade(future->exchange_id, future->instrument_id, option.unit_id);
    open.direction = side.into;
    open.offset = Offset::kOpen;
    open.price = terms.strike;
    open.volume = side.lots;
    open.trade_date_time = at;
    Record(std::move(open));
  }
}

double SimBook::SettlementPrice(const PositionSlot& ps, bool late, bool expiring,
                                const DayPrice& day_price) const {
  const std::string symbol = ps.pos.Symbol();
  const SimQuote* q = market_->FindQuote(symbol);
  double s = ps.pos.last_price;
  // Settled late, a day is marked at its own settlement, else at the quote's
  // previous settlement; but a contract expired by then shows its final
  // settlement.
  if (late && !expiring) {
    const double own = day_price ? day_price(symbol) : kNaN;
    if (IsSet(own) && own > 0) {
      s = own;
    } else if (q && IsSet(q->pre_settlement)) {
      s = q->pre_settlement;
    }
  } else if (q && IsSet(q->settlement)) {
    s = q->settlement;
  } else if (q && IsSet(q->last_price)) {
    s = q->last_price;
  }
  return s;
}

bool SimBook::FutureExpiresBy(const PositionSlot& ps, int64_t day_end) {
  const SimInstrument* ins = ps.ins;
  return ins && !ins->IsOption() && ins->ExpiredAt(day_end - 1) &&
         (ps.pos.VolumeLong() > 0 || ps.pos.VolumeShort() > 0);
}

void SimBook::CloseAtExpiry(PositionSlot& ps, double price, int64_t now) {
  SimPosition& p = ps.pos;
  const double vm = ps.ins->volume_multiple;
  // Closed at the end of the contract's trading life, unless that is unknown.
  const int64_t at = ps.ins->expire_datetime > 0 ? ps.ins->expire_datetime : now;
  // A sell closes the long side, a buy the short side.
  for (const Direction dir : {Direction::kSell, Direction::kBuy}) {
    PositionSide& side = ClosedSide(p, dir);
    const int his = side.his;
    const int today = side.today;
    if (his + today == 0) continue;
    const double profit = CloseLotsAt(p, dir, his, today, price, vm);
    side.frozen_his = side.frozen_today = 0;
    (dir == Direction::kSell ? p.close_profit_long : p.close_profit_short) += profit;
    account_.close_profit += profit;
    SimTrade t = NewTrade(p.exchange_id, p.instrument_id, p.unit_id);
    t.direction = dir;
    t.offset = Offset::kClose;
    t.price = price;
    t.volume = his + today;
    t.trade_date_time = at;
    t.close_profit = profit;
    Record(std::move(t));
  }
  Notice(p.Symbol() + " " + msg::kFutureSettledAtExpiry, at);
}

SimAccountState SimBook::Settle(int64_t trading_day, int64_t now, bool late,
                                const DayPrice& day_price) {
  FinishAlive(msg::kDayEndCancelled);
  const int64_t day_end = trading_day + kNanoPerDay;
  // Settled late, the options expire at their underlying's settlement of
  // the day, not at the quote of the day the account is restored on.
  Expire(day_end, late ? day_price : DayPrice());
  // Value every position at its settlement price, close those whose contract
  // has expired (delivery is no part of the simulator) and take the day's
  // account.
  std::vector<double> marks;
  marks.reserve(positions_.size());
  for (auto& [symbol, ps] : positions_) {
    const bool expiring = FutureExpiresBy(ps, day_end);
    const double s = SettlementPrice(ps, late, expiring, day_price);
    if (expiring && IsSet(s)) CloseAtExpiry(ps, s, now);
    ValueAt(ps, s);
    marks.push_back(s);
  }
  RecomputeAccount();
  SimAccountState day = account_;

  // Today's lots join the history lots, all held at the settlement price.
  size_t i = 0;
  for (auto& [symbol, ps] : positions_) {
    double s = marks[i++];
    SimPosition& p = ps.pos;
    double vm = ps.ins ? ps.ins->volume_multiple : 1.0;
    for (PositionSide* side : {&p.long_side, &p.short_side}) SettleLots(*side, s, vm);
    p.close_profit_long = p.close_profit_short = 0.0;
    ValueAt(ps, s);
  }
  // The next day starts from the money without the options' market value.
  account_.pre_balance = day.balance - day.market_value;
  account_.close_profit = account_.commission = account_.premium = account_.deposit =
      account_.withdraw = 0.0;
  fresh_ = false;
  RecomputeAccount();
  // Once the day is settled every lot is margined at the settlement price:
  // the day's account shows the margin the next day starts with (same
  // balance, so the same available funds).
  day.margin = account_.margin;
  day.available = account_.available;
  day.risk_ratio = account_.risk_ratio;
  return day;
}

void SimBook::Reset() {
  FinishAlive(msg::kCancelled);
  for (auto& [symbol, ps] : positions_) {
    SimPosition& p = ps.pos;
    p.long_side = PositionSide{};
    p.short_side = PositionSide{};
    p.close_profit_long = p.close_profit_short = 0.0;
    Revalue(ps);
  }
  for (auto& [symbol, rate] : rates_) {
    rate = SimRate{};
    if (std::find(dirty_rates_.begin(), dirty_rates_.end(), symbol) == dirty_rates_.end()) {
      dirty_rates_.push_back(symbol);
    }
  }
  account_ = SimAccountState{};
  account_.pre_balance = kOpeningBalance;
  frozen_margin_ = frozen_premium_ = frozen_commission_ = 0.0;
  fresh_ = true;
  RecomputeAccount();
}

void SimBook::Restore(const SimAccountState& account, const std::vector<SimPosition>& positions) {
  account_ = account;
  frozen_margin_ = frozen_premium_ = frozen_commission_ = 0.0;
  fresh_ = false;
  for (const SimPosition& saved : positions) {
    PositionSlot& ps = PositionAt(saved.exchange_id, saved.instrument_id, saved.unit_id,
                                  market_->FindInstrument(saved.Symbol()));
    ps.pos = saved;
    ValueAt(ps, saved.last_price);
  }
  RecomputeAccount();
}

void SimBook::Drain(SimSink& sink) {
  for (OrderSlot* slot : dirty_orders_) {
    slot->dirty = false;
    sink.OnOrder(slot->order);
  }
  dirty_orders_.clear();
  for (const SimTrade& t : new_trades_) sink.OnTrade(t);
  new_trades_.clear();
  for (PositionSlot* ps : dirty_positions_) {
    ps->dirty = false;
    sink.OnPosition(ps->pos);
  }
  dirty_positions_.clear();
  for (const std::string& symbol : dirty_rates_) {
    auto it = rates_.find(symbol);
    sink.OnRate(symbol, it == rates_.end() ? SimRate{} : it->second);
  }
  dirty_rates_.clear();
  if (account_dirty_) {
    account_dirty_ = false;
    sink.OnAccount(account());
  }
  for (const auto& [text, at] : notices_) sink.OnNotice(text, at);
  notices_.clear();
}

}  // namespace vexa::simulator
