#include "vexa/trade_server/stock_book.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "vexa/base/civil_date.h"
#include "vexa/remote/remote_messages.h"
#include "vexa/simulator/matcher.h"
#include "vexa/simulator/price_rules.h"
#include "vexa/simulator/sim_messages.h"

namespace vexa::trade_server {
namespace {

using security::Direction;
using security::OrderStatus;
using security::PriceType;

// The number after the last non-digit of an id ("S12" -> 12), or 0 when
// there is none or it is too large to count on from: such an id (a client's
// own, read back from the journal) takes no part in the numbering.
uint64_t SerialOf(const std::string& id) {
  size_t i = id.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(id[i - 1]))) --i;
  uint64_t serial = 0;
  const auto [end, error] = std::from_chars(id.data() + i, id.data() + id.size(), serial);
  if (error != std::errc() || end != id.data() + id.size()) return 0;
  return serial < std::numeric_limits<uint64_t>::max() ? serial : 0;
}

}  // namespace

StockBook::StockBook(std::string account_key) : key_(std::move(account_key)) {
  account_.user_key = key_;
  account_.user_id = key_;
  account_.currency = "CNY";
  account_.available = kOpeningCash;
  account_.available_his = kOpeningCash;
  account_.deposit = kOpeningCash;
  Recompute();
}

void StockBook::Restore(const remote::RecordBatch& saved, int32_t today) {
  TakeSaved(saved, today);
  EndRestore();
}

void StockBook::TakeSaved(const remote::RecordBatch& saved, int32_t today) {
  if (!saved.securities_accounts.empty()) account_ = saved.securities_accounts.back();
  for (const auto& p : saved.securities_positions) positions_[p.Symbol()] = p;
  for (const auto& o : saved.securities_orders) {
    orders_[o.order_id] = o;
    if (o.status == OrderStatus::kAlive) alive_.insert(o.order_id);
    next_order_ = std::max(next_order_, SerialOf(o.order_id) + 1);
  }
  for (const auto& t : saved.securities_trades) {
    next_trade_ = std::max(next_trade_, SerialOf(t.trade_id) + 1);
    traded_today_ = traded_today_ || LocalDayOf(t.trade_date_time) == today;
  }
}

void StockBook::EndRestore() {
  account_dirty_ = false;
  EndEarlierOrders();
  if (!traded_today_) RollDay();
  traded_today_ = false;
}

void StockBook::EndEarlierOrders() {
  for (const auto& id : alive_) {
    security::Order& o = orders_.at(id);
    o.status = OrderStatus::kFinished;
    o.status_msg = remote::msg::kClosedByRestart;
    dirty_orders_.insert(id);
  }
  alive_.clear();
  frozen_.clear();
  // Together the orders froze all the account shows frozen, whatever each
  // one froze: all of it is free again.
  if (account_.buy_frozen_balance != 0 || account_.buy_frozen_fee != 0) {
    account_.available += account_.buy_frozen_balance + account_.buy_frozen_fee;
    account_.buy_frozen_balance = 0;
    account_.buy_frozen_fee = 0;
    account_dirty_ = true;
  }
  Recompute();
}

double StockBook::Fee(double amount) {
  return std::max(kMinFee, amount * kFeeRate);
}

int32_t StockBook::SellableVolume(const std::string& symbol) const {
  auto it = positions_.find(symbol);
  if (it == positions_.end()) return 0;
  int32_t sellable = it->second.volume_his - it->second.sell_volume_today;
  for (const auto& id : alive_) {
    const auto& o = orders_.at(id);
    if (o.direction == Direction::kSell && o.Symbol() == symbol) sellable -= o.volume_left;
  }
  return sellable;
}

const char* StockBook::Insert(security::InsertOrder& c, const StockQuote* quote, int64_t now) {
  // An id in use names another order: taking it would replace that order.
  if (!c.order_id.empty() && orders_.count(c.order_id)) return remote::msg::kDuplicateOrderId;
  if (c.direction != Direction::kBuy && c.direction != Direction::kSell) {
    return simulator::msg::kBadDirection;
  }
  if (c.price_type != PriceType::kLimit && c.price_type != PriceType::kAny) {
    return simulator::msg::kBadPriceType;
  }
  if (c.volume <= 0) return remote::msg::kStockNoVolume;
  if (c.price_type == PriceType::kLimit && !(std::isfinite(c.limit_price) && c.limit_price > 0)) {
    return remote::msg::kStockBadPrice;
  }
  if (!quote || !(quote->ask > 0 || quote->bid > 0)) return remote::msg::kStockNoQuote;
  if (c.price_type == PriceType::kLimit) {
    if (simulator::OutsidePriceLimits(c.limit_price, quote->lower_limit, quote->upper_limit)) {
      return simulator::msg::kPriceOutOfLimit;
    }
    if (!simulator::IsTickMultiple(c.limit_price, quote->price_tick)) {
      return simulator::msg::kPriceNotTick;
    }
  } else if (!quote->trading) {
    // A market order trades now or never.
    return simulator::msg::kNotTrading;
  }
  const std::string symbol = c.exchange_id + "." + c.instrument_id;
  if (c.direction == Direction::kBuy) {
    if (c.volume % kLot != 0) return remote::msg::kStockBadVolume;
    const double price = c.price_type == PriceType::kLimit ? c.limit_price : quote->ask;
    const double amount = price * c.volume;
    if (amount + Fee(amount) > account_.available) return remote::msg::kStockNoCash;
  } else if (c.volume > SellableVolume(symbol)) {
    return remote::msg::kStockNoShares;
  }
  if (c.order_id.empty()) c.order_id = "S" + std::to_string(next_order_++);
  security::Order& o = orders_[c.order_id];
  o.user_key = key_;
  o.user_id = key_;
  o.exchange_id = c.exchange_id;
  o.instrument_id = c.instrument_id;
  o.order_id = c.order_id;
  o.direction = c.direction;
  o.price_type = c.price_type;
  o.limit_price = c.price_type == PriceType::kLimit ? c.limit_price : 0;
  o.volume_orign = c.volume;
  o.volume_left = c.volume;
  o.insert_date_time = now;
  o.status = OrderStatus::kAlive;
  alive_.insert(o.order_id);
  dirty_orders_.insert(o.order_id);
  if (o.direction == Direction::kBuy) {
    const double price = o.price_type == PriceType::kLimit ? o.limit_price : quote->ask;
    Freeze(o.order_id, price * o.volume_left);
  }
  OnQuote(symbol, *quote, now);
  if (o.status == OrderStatus::kAlive && o.price_type == PriceType::kAny) {
    Finish(o, remote::msg::kStockCancelled);
  }
  Recompute();
  return nullptr;
}

const char* StockBook::Cancel(const std::string& order_id, int64_t /*now*/) {
  auto it = orders_.find(order_id);
  if (it == orders_.end()) return remote::msg::kStockUnknownOrder;
  if (it->second.status != OrderStatus::kAlive) return remote::msg::kStockOrderFinished;
  Finish(it->second, remote::msg::kStockCancelled);
  Recompute();
  return nullptr;
}

void StockBook::Finish(security::Order& o, const char* text) {
  Release(o.order_id);
  o.status = OrderStatus::kFinished;
  o.status_msg = text;
  alive_.erase(o.order_id);
  dirty_orders_.insert(o.order_id);
}

security::Position& StockBook::PositionOf(const security::Order& o) {
  security::Position& p = positions_[o.Symbol()];
  if (p.user_key.empty()) {
    p.user_key = key_;
    p.user_id = key_;
    p.exchange_id = o.exchange_id;
    p.instrument_id = o.instrument_id;
  }
  return p;
}

void StockBook::Fill(security::Order& o, double price, int64_t now) {
  const int32_t volume = o.volume_left;
  const double amount = price * volume;
  const double fee = Fee(amount);
  security::Position& p = PositionOf(o);
  if (o.direction == Direction::kBuy) {
    Release(o.order_id);
    account_.available -= amount + fee;
    account_.buy_balance_today += amount;
    account_.buy_fee_today += fee;
    p.volume += volume;
    p.buy_volume_today += volume;
    p.buy_balance_today += amount;
    p.buy_fee_today += fee;
    p.cost += amount + fee;
  } else {
    account_.available += amount - fee;
    account_.sell_balance_today += amount;
    account_.sell_fee_today += fee;
    const double cost_out = p.volume > 0 ? p.cost * volume / p.volume : 0;
    p.cost -= cost_out;
    p.real_profit_today += amount - fee - cost_out;
    p.volume -= volume;
    p.sell_volume_today += volume;
    p.sell_balance_today += amount;
    p.sell_fee_today += fee;
  }
  p.last_price = price;
  p.market_value = p.volume * price;
  dirty_positions_.insert(o.Symbol());

  security::Trade t;
  t.user_key = key_;
  t.user_id = key_;
  t.trade_id = key_ + "-T" + std::to_string(next_trade_++);
  t.exchange_id = o.exchange_id;
  t.instrument_id = o.instrument_id;
  t.order_id = o.order_id;
  t.exchange_trade_id = t.trade_id;
  t.direction = o.direction;
  t.volume = volume;
  t.price = price;
  t.fee = fee;
  t.trade_date_time = now;
  new_trades_.push_back(t);

  o.volume_left = 0;
  o.status = OrderStatus::kFinished;
  o.status_msg = remote::msg::kStockFilled;
  alive_.erase(o.order_id);
  dirty_orders_.insert(o.order_id);
  account_dirty_ = true;
}

void StockBook::OnQuote(const std::string& symbol, const StockQuote& quote, int64_t now) {
  // A price of 0 shows no order on that side.
  const simulator::BestLevels levels{.bid_price = quote.bid > 0 ? quote.bid : kNaN,
                                     .ask_price = quote.ask > 0 ? quote.ask : kNaN};
  // Outside the sessions the quote is the last of a session that ended.
  for (auto it = alive_.begin(); quote.trading && it != alive_.end();) {
    security::Order& o = orders_.at(*it++);
    if (o.Symbol() != symbol) continue;
    // Every order trades whole, at the opposite price.
    const simulator::MatchFill fill = simulator::Match({.buy = o.direction == Direction::kBuy,
                                                        .market = o.price_type == PriceType::kAny,
                                                        .limit_price = o.limit_price,
                                                        .volume_left = o.volume_left},
                                                       levels, {});
    if (fill.volume > 0) Fill(o, fill.price, now);
  }
  auto p = positions_.find(symbol);
  const double mark = quote.last > 0 ? quote.last : 0;
  if (p != positions_.end() && mark > 0 && p->second.last_price != mark) {
    p->second.last_price = mark;
    p->second.market_value = p->second.volume * mark;
    dirty_positions_.insert(symbol);
    account_dirty_ = true;
  }
  Recompute();
}

void StockBook::Freeze(const std::string& order_id, double amount) {
  frozen_[order_id] = amount;
  account_.buy_frozen_balance += amount;
  account_.buy_frozen_fee += Fee(amount);
  account_.available -= amount + Fee(amount);
  account_dirty_ = true;
}

void StockBook::Release(const std::string& order_id) {
  auto it = frozen_.find(order_id);
  if (it == frozen_.end()) return;
  const double amount = it->second;
  frozen_.erase(it);
  account_.buy_frozen_balance = std::max(0.0, account_.buy_frozen_balance - amount);
  account_.buy_frozen_fee = std::max(0.0, account_.buy_frozen_fee - Fee(amount));
  account_.available += amount + Fee(amount);
  account_dirty_ = true;
}

void StockBook::RollDay() {
  for (auto& [symbol, p] : positions_) {
    p.volume_his = p.volume;
    p.buy_volume_his += p.buy_volume_today;
    p.sell_volume_his += p.sell_volume_today;
    p.buy_volume_today = p.sell_volume_today = 0;
    p.buy_balance_today = p.sell_balance_today = 0;
    p.buy_fee_today = p.sell_fee_today = 0;
    p.real_profit_today = 0;
    dirty_positions_.insert(symbol);
  }
  account_.available_his = account_.available;
  account_.buy_balance_today = account_.buy_fee_today = 0;
  account_.sell_balance_today = account_.sell_fee_today = 0;
  account_dirty_ = true;
  Recompute();
}

void StockBook::Recompute() {
  double market_value = 0;
  double cost = 0;
  for (const auto& [symbol, p] : positions_) {
    market_value += p.market_value;
    cost += p.cost;
  }
  account_.market_value = market_value;
  account_.cost = cost;
  account_.hold_profit = market_value - cost;
  account_.asset =
      account_.available + account_.buy_frozen_balance + account_.buy_frozen_fee + market_value;
  account_.drawable = account_.available;
}

remote::RecordBatch StockBook::Drain() {
  remote::RecordBatch batch;
  if (account_dirty_) batch.securities_accounts.push_back(account_);
  for (const auto& symbol : dirty_positions_)
    batch.securities_positions.push_back(positions_[symbol]);
  for (const auto& id : dirty_orders_) batch.securities_orders.push_back(orders_.at(id));
  batch.securities_trades = std::move(new_trades_);
  new_trades_.clear();
  dirty_orders_.clear();
  dirty_positions_.clear();
  account_dirty_ = false;
  return batch;
}

}  // namespace vexa::trade_server
