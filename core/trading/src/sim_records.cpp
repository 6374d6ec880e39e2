/*
 * Converts between the store's market and account records and the simulator's own types. Trading
 * periods become a clock of seconds from local midnight that tells whether a moment is in session,
 * which session holds it and whether it falls in the closing call. Instrument records fill
 * simulator instruments and quotes, with unusable prices made NaN. Simulator orders, positions,
 * account state, rates and notices become records keyed by the account.
 */
#include "sim_records.h"

#include <cmath>

#include "vexa/base/civil_date.h"
#include "vexa/market/tick_round.h"
#include "vexa/store/content_node.h"

namespace vexa::trading {
namespace {

// "21:00:00" -> seconds from midnight; -1 when malformed.
int ParseClock(const std::string& text) {
  return ParseClockTime(text).value_or(-1);
}

// Appends the readable periods in their given order; an entry with fewer than two times or an
// unreadable time is dropped, and the good periods of the list are kept.
void AddPeriods(const std::vector<std::vector<std::string>>& periods,
                std::vector<std::pair<int, int>>& into) {
  for (const auto& p : periods) {
    if (p.size() < 2) continue;
    const int begin = ParseClock(p[0]);
    const int end = ParseClock(p[1]);
    if (begin < 0 || end < 0) continue;
    into.emplace_back(begin, end);
  }
}

// Zero, negative, infinite and NaN prices all become NaN, so one isnan test later tells a missing
// price from a real one.
double Price(double v) {
  return std::isfinite(v) && v > 0 ? v : kNaN;
}

}  // namespace

bool InTradingTime(const md::TradingTime& periods, int64_t epoch_nano) {
  // Builds the clock anew on each call, without call auctions, so only the period test is
  // meaningful here.
  return SessionClock(periods).Contains(epoch_nano);
}

SessionClock::SessionClock(const md::TradingTime& periods, const market::CallAuction& auction) {
  // The closing call is read from the last day period before the night periods are appended;
  // afterwards periods_.back() would be a night period. Without a day period there is no closing
  // call.
  AddPeriods(periods.day, periods_);
  const bool has_day = !periods_.empty();
  if (has_day) closing_call_ = market::ClosingCallSeconds(auction, periods_.back().second);
  AddPeriods(periods.night, periods_);
}

bool SessionClock::Contains(int64_t epoch_nano) const {
  // Example: a night period 21:00 to 25:00 is 75600 to 90000; at 00:30 the second is 1800, and
  // 1800 + 86400 = 88200 lies inside it.
  const int second = LocalSecondOfDay(epoch_nano);
  for (const auto& [begin, end] : periods_) {
    // A night period past midnight is matched by the early-morning clock too.
    if ((second >= begin && second < end) ||
        (second + kSecondsPerDay >= begin && second + kSecondsPerDay < end)) {
      return true;
    }
  }
  return false;
}

std::optional<int64_t> SessionClock::SessionStart(int64_t epoch_nano) const {
  const int32_t day = LocalDayOf(epoch_nano);
  const int second = LocalSecondOfDay(epoch_nano);
  for (const auto& [begin, end] : periods_) {
    // Inside a period on the same local day, the start is that day's midnight plus the period's
    // begin.
    if (second >= begin && second < end) return LocalMidnight(day) + begin * kNanoPerSecond;
    // The early-morning part of a night period opened the evening before.
    if (second + kSecondsPerDay >= begin && second + kSecondsPerDay < end) {
      // Example: at 00:30 in a 21:00 to 25:00 period the start is 21:00 of the previous local day,
      // so quotes before and after midnight share one start.
      return LocalMidnight(day - 1) + begin * kNanoPerSecond;
    }
  }
  return std::nullopt;
}

std::optional<SessionClock::Window> SessionClock::ClosingCallAt(int64_t epoch_nano) const {
  if (!closing_call_) return std::nullopt;
  const int second = LocalSecondOfDay(epoch_nano);
  const auto [begin, end] = *closing_call_;
  // The window is tested and built on the moment's own local day, with no wrap past midnight as
  // the periods have.
  if (second < begin || second >= end) return std::nullopt;
  const int64_t midnight = LocalMidnight(LocalDayOf(epoch_nano));
  return Window{midnight + begin * kNanoPerSecond, midnight + end * kNanoPerSecond};
}

bool QuoteOfSession(const md::Instrument& quote, std::optional<int64_t> session) {
  // A quote without a time (datetime zero or below) counts as of the session; a timed one must be
  // at or after the session's start, so the previous session's close seen at the open is refused.
  return session && (quote.datetime <= 0 || quote.datetime >= *session);
}

simulator::SimInstrument InstrumentFromRecord(const md::Instrument& ins) {
  simulator::SimInstrument s;
  FillInstrumentFromRecord(ins, s);
  return s;
}

void FillInstrumentFromRecord(const md::Instrument& ins, simulator::SimInstrument& s) {
  const md::InstrumentInfo& info = ins.Info();
  // Assigned in place: the strings keep their buffers when refilled.
  s.exchange_id = info.exchange_id;
  s.instrument_id = ins.instrument_id.str();
  s.price_tick = info.price_tick;
  // A missing or non-positive multiple becomes 1, so money derived from prices stays finite and
  // non-zero.
  s.volume_multiple = info.volume_multiple > 0 ? info.volume_multiple : 1.0;
  // A description with a turnover rate charges it at each trade's price;
  // one without (a record read from a wire) its estimate per lot.
  const bool by_turnover = std::isfinite(info.commission_ratio) && info.commission_ratio > 0;
  // With a ratio, commission holds the per-lot part; without one it holds the estimate per lot and
  // the ratio is 0. A NaN per-lot value becomes 0.
  const double per_lot = by_turnover ? info.commission_per_lot : info.commission;
  s.commission = std::isfinite(per_lot) ? per_lot : 0.0;
  s.commission_ratio = by_turnover ? info.commission_ratio : 0.0;
  s.expire_datetime = info.expire_datetime;
  s.expired = ins.expired;
  s.list_datetime = info.list_datetime;
  s.derivative = info.product_class == md::ProductClass::kFuture ||
                 info.product_class == md::ProductClass::kOption;
  simulator::OptionTerms& o = s.option;
  // Reset on each fill, so a refill from a description that is no option keeps no terms of an
  // earlier one.
  o = simulator::OptionTerms{};
  if (info.product_class == md::ProductClass::kOption) {
    // Any class other than put is taken as call.
    o.option_class =
        info.option_class == md::OptionClass::kPut ? md::OptionClass::kPut : md::OptionClass::kCall;
    o.strike = info.strike_price > 0 ? info.strike_price : kNaN;
    o.underlying = info.underlying_symbol;
    auto underlying = info.underlying ? info.underlying->latest : nullptr;
    // Exercise delivers a future only when the underlying's latest record is a future; with no
    // underlying known it is false.
    o.into_future = underlying && underlying->ProductClass() == md::ProductClass::kFuture;
    o.last_exercise_datetime = info.last_exercise_datetime;
  }
  // Reset to the default rate first, so a description with no usable rate, margin or reference
  // price does not keep an earlier fill's rate.
  s.margin_ratio = simulator::SimInstrument{}.margin_ratio;
  if (info.margin_ratio > 0) {
    s.margin_ratio = info.margin_ratio;
  } else {
    // Without a rate in the description, the one its per-lot estimate implies.
    double reference = Price(ins.pre_settlement);
    // The previous settlement is preferred; the last price is used only when the settlement is
    // unusable.
    if (std::isnan(reference)) reference = Price(ins.last_price);
    if (std::isfinite(info.margin) && info.margin > 0 && !std::isnan(reference)) {
      // Example: margin 6000 per lot at settlement 4000 and multiple 10 gives 6000 / 40000 = 0.15.
      s.margin_ratio = info.margin / (reference * s.volume_multiple);
    }
  }
}

simulator::SimQuote QuoteFromRecord(const md::Instrument& ins, bool trading) {
  simulator::SimQuote q;
  q.datetime = ins.datetime;
  // Orders trade at these prices: a feed that sends them off the tick (a
  // market-data server's recorded data) must not make fills off the tick.
  const double tick = ins.PriceTick();
  const int decs = ins.PriceDecs();
  // Each price is made NaN when unusable, then rounded to the instrument's tick and decimals.
  q.last_price = market::RoundToTick(Price(ins.last_price), tick, decs);
  q.bid_price1 = market::RoundToTick(Price(ins.bid_price[0]), tick, decs);
  q.ask_price1 = market::RoundToTick(Price(ins.ask_price[0]), tick, decs);
  q.bid_volume1 = ins.bid_volume[0];
  q.ask_volume1 = ins.ask_volume[0];
  // Limits and settlements are only made NaN when unusable, not rounded to the tick.
  q.upper_limit = Price(ins.upper_limit);
  q.lower_limit = Price(ins.lower_limit);
  q.pre_settlement = Price(ins.pre_settlement);
  q.settlement = Price(ins.settlement);
  // The market slots pass false outside a session, for a quote of an earlier session and inside a
  // closing call.
  q.trading = trading;
  return q;
}

std::shared_ptr<future::Order> OrderRecord(const std::string& account_key,
                                           const simulator::SimOrder& o) {
  auto r = std::make_shared<future::Order>();
  // The account key fills both the user key and the user id.
  r->user_key = account_key;
  r->user_id = account_key;
  r->exchange_id = o.exchange_id;
  r->instrument_id = o.instrument_id;
  r->order_id = o.order_id;
  r->unit_id = o.unit_id;
  r->direction = o.direction;
  r->offset = o.offset;
  r->price_type = o.price_type;
  r->limit_price = o.limit_price;
  r->volume_orign = o.volume_orign;
  r->volume_left = o.volume_left;
  r->volume_condition = o.volume_condition;
  r->time_condition = o.time_condition;
  r->status = o.status;
  r->exchange_order_id = o.exchange_order_id;
  r->insert_date_time = o.insert_date_time;
  r->last_msg = o.last_msg;
  r->trade_price = o.trade_price;
  return r;
}

std::shared_ptr<future::Position> PositionRecord(const std::string& account_key,
                                                 const simulator::SimPosition& p,
                                                 NodeLink<md::Instrument> instrument) {
  auto r = std::make_shared<future::Position>();
  r->user_key = account_key;
  r->user_id = account_key;
  r->exchange_id = p.exchange_id;
  r->instrument_id = p.instrument_id;
  r->unit_id = p.unit_id;
  // The link is taken by value and moved into the record.
  r->instrument = std::move(instrument);
  FillPositionValues(p, *r);
  return r;
}

void FillPositionValues(const simulator::SimPosition& p, future::Position& r) {
  r.volume_long_today = p.long_side.today;
  r.volume_long_his = p.long_side.his;
  // Yesterday's volume mirrors the history volume; the simulator position has no separate count of
  // it.
  r.volume_long_yd = p.long_side.his;
  r.volume_long_frozen_today = p.long_side.frozen_today;
  r.volume_long_frozen_his = p.long_side.frozen_his;
  r.volume_short_today = p.short_side.today;
  r.volume_short_his = p.short_side.his;
  r.volume_short_yd = p.short_side.his;
  r.volume_short_frozen_today = p.short_side.frozen_today;
  r.volume_short_frozen_his = p.short_side.frozen_his;
  r.float_profit_long = p.float_profit_long;
  r.float_profit_short = p.float_profit_short;
  r.position_profit_long = p.position_profit_long;
  r.position_profit_short = p.position_profit_short;
  r.margin_long = p.margin_long;
  r.margin_short = p.margin_short;
  r.close_profit_long = p.close_profit_long;
  r.close_profit_short = p.close_profit_short;
  r.open_price_long = p.open_price_long;
  r.open_price_short = p.open_price_short;
  r.position_price_long = p.position_price_long;
  r.position_price_short = p.position_price_short;
  r.market_value_long = p.market_value_long;
  r.market_value_short = p.market_value_short;
  r.last_price = p.last_price;
}

std::shared_ptr<future::Account> AccountRecord(const std::string& account_key,
                                               const simulator::SimAccountState& a) {
  auto r = std::make_shared<future::Account>();
  r->user_key = account_key;
  r->user_id = account_key;
  // Every account record is written in CNY with unit 0.
  r->currency = "CNY";
  r->unit_id = 0;
  FillAccountValues(a, *r);
  return r;
}

void FillAccountValues(const simulator::SimAccountState& a, future::Account& r) {
  r.pre_balance = a.pre_balance;
  r.balance = a.balance;
  // Client equity is written as the balance.
  r.client_equity = a.balance;
  r.available = a.available;
  r.float_profit = a.float_profit;
  r.position_profit = a.position_profit;
  r.close_profit = a.close_profit;
  r.frozen_margin = a.frozen_margin;
  r.margin = a.margin;
  r.frozen_commission = a.frozen_commission;
  r.commission = a.commission;
  r.frozen_premium = a.frozen_premium;
  r.premium = a.premium;
  r.deposit = a.deposit;
  r.withdraw = a.withdraw;
  r.risk_ratio = a.risk_ratio;
  r.market_value = a.market_value;
}

std::shared_ptr<future::Rate> RateRecord(const std::string& account_key, const std::string& symbol,
                                         const simulator::SimRate& rate) {
  auto r = std::make_shared<future::Rate>();
  // The symbol is split into its exchange and instrument ids for the record.
  auto [exchange, instrument] = SplitSymbol(symbol);
  r->user_key = account_key;
  r->exchange_id = exchange;
  r->instrument_id = instrument;
  // The margin rates by ratio are left NaN; only the simulator rate's margin value is carried.
  r->long_margin_rate = kNaN;
  r->short_margin_rate = kNaN;
  r->margin = rate.margin;
  r->open_commission = rate.open_commission;
  r->close_commission = rate.close_commission;
  r->close_today_commission = rate.close_today_commission;
  return r;
}

std::shared_ptr<future::Notice> NoticeRecord(const std::string& account_key,
                                             const std::string& notice_id, int64_t datetime,
                                             const std::string& text) {
  auto r = std::make_shared<future::Notice>();
  r->user_key = account_key;
  r->notice_id = notice_id;
  r->datetime = datetime;
  // Every notice is written at level 1.
  r->level = 1;
  r->content = text;
  return r;
}

}  // namespace vexa::trading
