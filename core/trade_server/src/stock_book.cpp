/*
 * Keeps one securities account's cash, positions, orders and trades in memory, filling each order
 * whole against a quote and rounding amounts to the fen. Journal records are loaded by TakeSaved,
 * page after page or once through Restore, and EndRestore then closes orders left working and
 * rolls the day when none of them are of today. Insert, Cancel, OnQuote, EndDayOrders and RollDay
 * change records and mark them dirty. Drain hands the marked records and new trades over and
 * clears the marks. A buy's amount and fee stay frozen until it fills or finishes, and Recompute
 * derives the account totals from the positions.
 */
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
  // Walks back over trailing digits. For "" or "S" the digit range is empty, from_chars fails and
  // the result is 0.
  size_t i = id.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(id[i - 1]))) --i;
  uint64_t serial = 0;
  const auto [end, error] = std::from_chars(id.data() + i, id.data() + id.size(), serial);
  if (error != std::errc() || end != id.data() + id.size()) return 0;
  // The maximum gives 0 because TakeSaved adds one to the serial, which would wrap it to 0. An
  // overflowing digit run also fails from_chars and gives 0.
  return serial < std::numeric_limits<uint64_t>::max() ? serial : 0;
}

}  // namespace

// A new account starts with kOpeningCash as available, deposit and start-of-day asset. The
// start-of-day asset is the base of profit_rate_today in Recompute.
StockBook::StockBook(std::string account_key) : key_(std::move(account_key)) {
  account_.user_key = key_;
  account_.user_id = key_;
  account_.currency = "CNY";
  account_.available = kOpeningCash;
  account_.available_his = kOpeningCash;
  account_.deposit = kOpeningCash;
  account_.asset_his = kOpeningCash;
  Recompute();
}

void StockBook::Restore(const remote::RecordBatch& saved, int32_t today) {
  TakeSaved(saved, today);
  EndRestore();
}

// Records replace earlier ones with the same key, so the last account record read wins. The id
// counters move past every saved id so that new ids do not repeat them.
void StockBook::TakeSaved(const remote::RecordBatch& saved, int32_t today) {
  if (!saved.securities_accounts.empty()) account_ = saved.securities_accounts.back();
  for (const auto& p : saved.securities_positions) positions_[p.Symbol()] = p;
  for (const auto& o : saved.securities_orders) {
    orders_[o.order_id] = o;
    if (o.status == OrderStatus::kAlive) alive_.insert(o.order_id);
    next_order_ = std::max(next_order_, SerialOf(o.order_id) + 1);
    traded_today_ = traded_today_ || LocalDayOf(o.insert_date_time) == today;
  }
  for (const auto& t : saved.securities_trades) {
    next_trade_ = std::max(next_trade_, SerialOf(t.trade_id) + 1);
    traded_today_ = traded_today_ || LocalDayOf(t.trade_date_time) == today;
  }
}

void StockBook::EndRestore() {
  // Loading alone does not rewrite the account. EndEarlierOrders and RollDay set the flag again
  // when they change it.
  account_dirty_ = false;
  EndEarlierOrders();
  // With no order or trade of today, the saved today-fields are taken as an earlier day's and are
  // rolled into history.
  if (!traded_today_) RollDay();
  traded_today_ = false;
}

void StockBook::EndEarlierOrders() {
  for (const auto& id : alive_) {
    // Every id in alive_ was added together with its entry in orders_, so at() finds it.
    security::Order& o = orders_.at(id);
    o.status = OrderStatus::kFinished;
    o.status_msg = remote::msg::kClosedByRestart;
    dirty_orders_.insert(id);
  }
  alive_.clear();
  unchecked_limits_.clear();
  // The freezes are dropped here without Release. The account's frozen totals are freed in one
  // step below, which also covers saved orders that never had an entry in frozen_.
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

// Rounds halves away from zero: the negative nudge takes -64.995 to -65.00.
double StockBook::Cents(double money) {
  // The nudge takes a half fen that the binary fraction holds as a hair
  // less (64.995 -> 64.99499999...) up, as it is written.
  return std::round(money * 100 + (money >= 0 ? 1e-6 : -1e-6)) / 100;
}

// The fee is the rate's share of the amount, raised to kMinFee when smaller, then rounded to the
// fen.
double StockBook::Fee(double amount) {
  return Cents(std::max(kMinFee, amount * kFeeRate));
}

int32_t StockBook::SellableVolume(const std::string& symbol) const {
  auto it = positions_.find(symbol);
  if (it == positions_.end()) return 0;
  // volume_his holds no shares bought today. Example: 1000 held from before, 200 sold today and
  // 300 on working sells leave 500.
  return it->second.volume_his - it->second.sell_volume_today - BeingSold(symbol);
}

int32_t StockBook::HeldForSale(const std::string& symbol) const {
  auto it = positions_.find(symbol);
  // This count includes today's buys. Insert compares it with SellableVolume to tell shares not
  // held from shares bought today.
  return (it == positions_.end() ? 0 : it->second.volume) - BeingSold(symbol);
}

int32_t StockBook::BeingSold(const std::string& symbol) const {
  // Scans every working order on each call and sums the shares left on sells of the symbol.
  int32_t selling = 0;
  for (const auto& id : alive_) {
    const auto& o = orders_.at(id);
    if (o.direction == Direction::kSell && o.Symbol() == symbol) selling += o.volume_left;
  }
  return selling;
}

// Checks run in order and the first failure's text is returned. nullptr means accepted, and then
// c.order_id holds the id used, generated when it was empty.
const char* StockBook::Insert(security::InsertOrder& c, const StockQuote* quote, int64_t now) {
  // An id in use names another order: taking it would replace that order.
  if (!c.order_id.empty() && orders_.count(c.order_id)) return simulator::msg::kDuplicateOrderId;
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
  // A quote with no positive bid or ask cannot price or fill the order.
  if (!quote || !(quote->ask > 0 || quote->bid > 0)) return remote::msg::kStockNoQuote;
  if (c.price_type == PriceType::kLimit) {
    // Outside the sessions the quote's limits are those of the session
    // before: the order meets the limits of its own session when it opens.
    if (quote->trading &&
        simulator::OutsidePriceLimits(c.limit_price, quote->lower_limit, quote->upper_limit)) {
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
    // Only buys must be whole lots, so a sell may clear an odd remainder.
    if (c.volume % kLot != 0) return remote::msg::kStockBadVolume;
    // A market buy is checked at the ask. Example: a limit 10.00 × 500 needs 5000.00 plus
    // Fee(5000.00) available.
    const double price = c.price_type == PriceType::kLimit ? c.limit_price : quote->ask;
    const double amount = Cents(price * c.volume);
    if (amount + Fee(amount) > account_.available) return remote::msg::kStockNoCash;
  } else if (c.volume > SellableVolume(symbol)) {
    // More than held (less what is being sold), or shares bought today.
    return c.volume > HeldForSale(symbol) ? remote::msg::kStockNotHeld
                                          : remote::msg::kStockNoShares;
  }
  // Generated ids read back through SerialOf after a restart, so the numbering continues past
  // them.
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
  // A limit order taken outside a session is checked against price limits by the first trading
  // quote, in OnQuote.
  if (o.price_type == PriceType::kLimit && !quote->trading) unchecked_limits_.insert(o.order_id);
  dirty_orders_.insert(o.order_id);
  if (o.direction == Direction::kBuy) {
    const double price = o.price_type == PriceType::kLimit ? o.limit_price : quote->ask;
    // The freeze uses the same price as the cash check above.
    Freeze(o.order_id, Cents(price * o.volume_left));
  }
  // Matches at once. A fill releases the freeze and charges the traded amount.
  OnQuote(symbol, *quote, now);
  // A market order this quote did not fill is finished here, which also releases its freeze.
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

// Release is a no-op for sells, which freeze nothing.
void StockBook::Finish(security::Order& o, const char* text) {
  Release(o.order_id);
  o.status = OrderStatus::kFinished;
  o.status_msg = text;
  alive_.erase(o.order_id);
  unchecked_limits_.erase(o.order_id);
  dirty_orders_.insert(o.order_id);
}

security::Position& StockBook::PositionOf(const security::Order& o) {
  // operator[] makes an empty position for a new symbol, and its empty user_key marks it for
  // filling in.
  security::Position& p = positions_[o.Symbol()];
  if (p.user_key.empty()) {
    p.user_key = key_;
    p.user_id = key_;
    p.exchange_id = o.exchange_id;
    p.instrument_id = o.instrument_id;
  }
  return p;
}

// Always trades the whole volume_left. A buy frees its freeze and pays the traded amount. Example:
// 500 frozen at limit 10.00 but filled at 9.98 charges 4990.00 plus its fee, and the difference
// returns to available.
void StockBook::Fill(security::Order& o, double price, int64_t now) {
  const int32_t volume = o.volume_left;
  const double amount = Cents(price * volume);
  const double fee = Fee(amount);
  security::Position& p = PositionOf(o);
  if (o.direction == Direction::kBuy) {
    Release(o.order_id);
    // A position that was empty before this buy is dated as opened today.
    if (p.volume == 0) p.create_date = CompactDate(LocalDayOf(now));
    account_.available -= amount + fee;
    account_.buy_balance_today += amount;
    account_.buy_fee_today += fee;
    p.volume += volume;
    p.buy_volume_today += volume;
    p.buy_balance_today = Cents(p.buy_balance_today + amount);
    p.buy_fee_today = Cents(p.buy_fee_today + fee);
    p.cost = Cents(p.cost + amount + fee);
  } else {
    account_.available += amount - fee;
    account_.sell_balance_today += amount;
    account_.sell_fee_today += fee;
    // The sold shares take their part of the cost, to the fen; the shares
    // kept, the rest.
    const double cost_out = p.volume > volume ? Cents(p.cost * volume / p.volume) : p.cost;
    p.cost = Cents(p.cost - cost_out);
    p.real_profit_today = Cents(p.real_profit_today + amount - fee - cost_out);
    p.volume -= volume;
    p.sell_volume_today += volume;
    p.sell_balance_today = Cents(p.sell_balance_today + amount);
    p.sell_fee_today = Cents(p.sell_fee_today + fee);
  }
  p.last_price = price;
  Revalue(p);
  dirty_positions_.insert(o.Symbol());

  security::Trade t;
  t.user_key = key_;
  t.user_id = key_;
  // The counter moves past saved trade ids, so these ids stay unique across restarts.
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
  unchecked_limits_.erase(o.order_id);
  dirty_orders_.insert(o.order_id);
  account_dirty_ = true;
}

void StockBook::OnQuote(const std::string& symbol, const StockQuote& quote, int64_t now) {
  // A price of 0 shows no order on that side.
  const simulator::BestLevels levels{.bid_price = quote.bid > 0 ? quote.bid : kNaN,
                                     .ask_price = quote.ask > 0 ? quote.ask : kNaN};
  // Outside the sessions the quote is the last of a session that ended.
  for (auto it = alive_.begin(); quote.trading && it != alive_.end();) {
    // The iterator moves on before Finish or Fill erases the order from alive_, so the erase
    // cannot invalidate it.
    security::Order& o = orders_.at(*it++);
    if (o.Symbol() != symbol) continue;
    // erase returning 1 means the order was still unchecked, so each order is checked against
    // limits once only.
    if (unchecked_limits_.erase(o.order_id) > 0 &&
        simulator::OutsidePriceLimits(o.limit_price, quote.lower_limit, quote.upper_limit)) {
      Finish(o, simulator::msg::kPriceOutOfLimit);
      continue;
    }
    // Every order trades whole, at the opposite price.
    const simulator::MatchFill fill = simulator::Match({.buy = o.direction == Direction::kBuy,
                                                        .market = o.price_type == PriceType::kAny,
                                                        .limit_price = o.limit_price,
                                                        .volume_left = o.volume_left},
                                                       levels, {});
    // A side with no price is NaN in levels, and then no fill comes back and the order keeps
    // working.
    if (fill.volume > 0) Fill(o, fill.price, now);
  }
  auto p = positions_.find(symbol);
  // Positions held over the day change wait in unvalued_his_ for the first quote with a previous
  // close, and are valued at it once.
  if (p != positions_.end() && quote.close_before_today > 0 && unvalued_his_.erase(symbol) > 0) {
    ValueAtClose(p->second, quote.close_before_today);
  }
  const double mark = quote.last > 0 ? quote.last : 0;
  if (p != positions_.end() && mark > 0 && p->second.last_price != mark) {
    p->second.last_price = mark;
    Revalue(p->second);
    dirty_positions_.insert(symbol);
    account_dirty_ = true;
  }
  // Recompute runs only when a fill or a price change touched the account.
  if (account_dirty_) Recompute();
}

// Orders inserted at or after day_end belong to the next day and keep working.
void StockBook::EndDayOrders(int64_t day_end) {
  for (auto it = alive_.begin(); it != alive_.end();) {
    security::Order& o = orders_.at(*it++);
    if (o.insert_date_time < day_end) Finish(o, remote::msg::kStockDayEnded);
  }
  Recompute();
}

// The fee on the frozen amount is held too: freezing 5000.00 lowers available by 5000.00 plus
// Fee(5000.00).
void StockBook::Freeze(const std::string& order_id, double amount) {
  frozen_[order_id] = amount;
  account_.buy_frozen_balance += amount;
  account_.buy_frozen_fee += Fee(amount);
  account_.available -= amount + Fee(amount);
  account_dirty_ = true;
}

// The fee is recomputed from the stored amount, so it equals what Freeze added. The totals are
// clamped at zero.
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

// Positions roll first. Recompute then brings the account's asset up to date before it becomes the
// start-of-day asset. A second Recompute follows the zeroing of today's flows.
void StockBook::RollDay() {
  for (auto& [symbol, p] : positions_) {
    // The day's close is the start of the next day; today's trading joins
    // the earlier days'.
    p.volume_his = p.volume;
    p.buy_volume_his += p.buy_volume_today;
    p.buy_balance_his = Cents(p.buy_balance_his + p.buy_balance_today);
    p.buy_fee_his = Cents(p.buy_fee_his + p.buy_fee_today);
    p.sell_volume_his += p.sell_volume_today;
    p.sell_balance_his = Cents(p.sell_balance_his + p.sell_balance_today);
    p.sell_fee_his = Cents(p.sell_fee_his + p.sell_fee_today);
    p.cost_his = p.cost;
    p.market_value_his = p.market_value;
    p.real_profit_total_his = p.real_profit_total;
    p.buy_volume_today = p.sell_volume_today = 0;
    p.buy_balance_today = p.sell_balance_today = 0;
    p.buy_fee_today = p.sell_fee_today = 0;
    p.real_profit_today = 0;
    Revalue(p);
    dirty_positions_.insert(symbol);
    if (p.volume_his > 0) unvalued_his_.insert(symbol);
  }
  Recompute();
  // Reads the asset that the Recompute just above produced.
  account_.available_his = account_.available;
  account_.asset_his = account_.asset;
  account_.deposit = account_.withdraw = 0;
  account_.buy_balance_today = account_.buy_fee_today = 0;
  account_.sell_balance_today = account_.sell_fee_today = 0;
  account_dirty_ = true;
  Recompute();
}

// Example: 1000 shares at a close of 10.50 are worth 10500.00. The account's start-of-day asset
// moves by the difference from the value kept before.
void StockBook::ValueAtClose(security::Position& p, double close) {
  const double value = Cents(p.volume_his * close);
  account_.asset_his = Cents(account_.asset_his + value - p.market_value_his);
  p.market_value_his = value;
  Revalue(p);
  dirty_positions_.insert(p.Symbol());
  account_dirty_ = true;
}

// The order of steps matters: market_value feeds hold_profit and profit_today, and those feed the
// totals and rates below.
void StockBook::Revalue(security::Position& p) {
  p.market_value = Cents(p.volume * p.last_price);
  p.hold_profit = Cents(p.market_value - p.cost);
  // Today's profit: what the holding is worth and what its sales brought,
  // less what it was worth at the start of the day and what its buys cost.
  p.profit_today = Cents(p.market_value + p.sell_balance_today - p.sell_fee_today -
                         p.market_value_his - p.buy_balance_today - p.buy_fee_today);
  // The part not realised by a sale: how much the holding's profit moved.
  p.float_profit_today = Cents(p.profit_today - p.real_profit_today);
  const double put_in_today = p.market_value_his + p.buy_balance_today + p.buy_fee_today;
  // Nothing put in today, as for a position neither held nor bought, gives a rate of 0 rather than
  // a division by zero.
  p.profit_rate_today = put_in_today > 0 ? p.profit_today / put_in_today : 0;
  p.real_profit_total = Cents(p.real_profit_total_his + p.real_profit_today);
  p.profit_total = Cents(p.real_profit_total + p.hold_profit);
  const double put_in = p.buy_balance_his + p.buy_fee_his + p.buy_balance_today + p.buy_fee_today;
  p.profit_rate_total = put_in > 0 ? p.profit_total / put_in : 0;
}

// Sums the positions, then rounds each account field to the fen. Frozen balance and fee count in
// the asset, since they are still the account's money.
void StockBook::Recompute() {
  double market_value = 0;
  double cost = 0;
  double float_profit = 0;
  double real_profit = 0;
  for (const auto& [symbol, p] : positions_) {
    market_value += p.market_value;
    cost += p.cost;
    float_profit += p.float_profit_today;
    real_profit += p.real_profit_today;
  }
  security::Account& a = account_;
  a.available = Cents(a.available);
  a.buy_frozen_balance = Cents(a.buy_frozen_balance);
  a.buy_frozen_fee = Cents(a.buy_frozen_fee);
  a.buy_balance_today = Cents(a.buy_balance_today);
  a.buy_fee_today = Cents(a.buy_fee_today);
  a.sell_balance_today = Cents(a.sell_balance_today);
  a.sell_fee_today = Cents(a.sell_fee_today);
  a.market_value = Cents(market_value);
  a.cost = Cents(cost);
  a.hold_profit = Cents(market_value - cost);
  a.float_profit_today = Cents(float_profit);
  a.real_profit_today = Cents(real_profit);
  a.profit_today = Cents(float_profit + real_profit);
  a.profit_rate_today = a.asset_his > 0 ? a.profit_today / a.asset_his : 0;
  a.asset = Cents(a.available + a.buy_frozen_balance + a.buy_frozen_fee + a.market_value);
  // The proceeds of today's sales may buy again today, but leave the
  // account from the next trading day on.
  const double proceeds_today = a.sell_balance_today - a.sell_fee_today;
  // Example: 10000.00 available with 3000.00 of net sale proceeds today leaves 7000.00 drawable.
  // The result is clamped at 0.
  a.drawable = Cents(std::max(0.0, a.available - proceeds_today));
}

std::vector<std::string> StockBook::HeldSymbols() const {
  std::vector<std::string> held;
  for (const auto& [symbol, p] : positions_) {
    // Positions sold to zero stay in positions_ but are left out here.
    if (p.volume > 0) held.push_back(symbol);
  }
  return held;
}

// Hands over only what changed since the last drain. Dirty symbols always name existing positions,
// so operator[] adds none.
remote::RecordBatch StockBook::Drain() {
  remote::RecordBatch batch;
  if (account_dirty_) batch.securities_accounts.push_back(account_);
  for (const auto& symbol : dirty_positions_)
    batch.securities_positions.push_back(positions_[symbol]);
  for (const auto& id : dirty_orders_) batch.securities_orders.push_back(orders_.at(id));
  batch.securities_trades = std::move(new_trades_);
  // The moved-from vector is cleared so that it is surely empty for the next trades.
  new_trades_.clear();
  dirty_orders_.clear();
  dirty_positions_.clear();
  account_dirty_ = false;
  return batch;
}

}  // namespace vexa::trade_server
