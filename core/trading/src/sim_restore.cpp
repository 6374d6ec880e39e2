#include "vexa/trading/sim_restore.h"

#include <algorithm>

#include "vexa/simulator/sim_lots.h"

namespace vexa::trading {
namespace {

// Lots of one side from its record: `today` and `his` lots, the side's
// average open and position prices, and the trades that opened the side.
simulator::PositionSide SideFromRecord(int today, int his, double open_price, double position_price,
                                       const std::vector<const future::Trade*>& opens,
                                       double volume_multiple) {
  simulator::PositionSide side;
  const int volume = today + his;
  if (volume <= 0) return side;
  // Today's lots, newest opening trades first, then put back in their order.
  std::deque<simulator::Lot> today_lots;
  int wanted = today;
  for (auto it = opens.rbegin(); wanted > 0 && it != opens.rend(); ++it) {
    const int lots = std::min(wanted, (*it)->volume);
    today_lots.push_front({lots, (*it)->price, (*it)->price, true});
    wanted -= lots;
  }
  // Lots the trades do not show are held at the side's average price.
  if (wanted > 0) today_lots.push_front({wanted, open_price, open_price, true});
  for (const simulator::Lot& lot : today_lots)
    simulator::OpenLot(side, lot.volume, lot.open_price, volume_multiple);
  if (his > 0) {
    const double open_cost = open_price * volume * volume_multiple - side.open_cost_today;
    const double position_cost = position_price * volume * volume_multiple - side.open_cost_today;
    const double money_per_price = his * volume_multiple;
    side.lots.push_front(
        {his, open_cost / money_per_price, position_cost / money_per_price, false});
    side.his = his;
    side.open_cost_his = open_cost;
    side.position_cost_his = position_cost;
  }
  return side;
}

}  // namespace

int64_t UnsettledTradeTime(const SavedAccount& saved) {
  const future::Account& a = saved.account;
  bool open_day = a.close_profit != 0 || a.commission != 0 || a.premium != 0;
  for (const future::Position& p : saved.positions) {
    open_day = open_day || p.volume_long_today > 0 || p.volume_short_today > 0;
  }
  int64_t last = 0;
  for (const future::Trade& t : saved.trades) last = std::max(last, t.trade_date_time);
  return open_day ? last : 0;
}

simulator::SimAccountState AccountFromRecord(const future::Account& r) {
  simulator::SimAccountState a;
  a.pre_balance = r.pre_balance;
  a.deposit = r.deposit;
  a.withdraw = r.withdraw;
  a.close_profit = r.close_profit;
  a.commission = r.commission;
  a.premium = r.premium;
  return a;
}

simulator::SimPosition PositionFromRecord(const future::Position& r,
                                          const std::vector<future::Trade>& trades,
                                          double volume_multiple) {
  simulator::SimPosition p;
  p.exchange_id = r.exchange_id;
  p.instrument_id = r.instrument_id;
  p.unit_id = r.unit_id;
  p.last_price = r.last_price;
  p.close_profit_long = r.close_profit_long;
  p.close_profit_short = r.close_profit_short;
  std::vector<const future::Trade*> buys, sells;
  // One position per instrument holds the lots of every trading unit's
  // orders (its record may name the unit of its first order, or none): the
  // opening trades of all units are its lots.
  for (const future::Trade& t : trades) {
    if (t.offset != future::Offset::kOpen || t.exchange_id != r.exchange_id ||
        t.instrument_id != r.instrument_id) {
      continue;
    }
    (t.direction == future::Direction::kBuy ? buys : sells).push_back(&t);
  }
  for (auto* opens : {&buys, &sells}) {
    std::stable_sort(opens->begin(), opens->end(), [](const auto* a, const auto* b) {
      return a->trade_date_time < b->trade_date_time;
    });
  }
  p.long_side = SideFromRecord(r.volume_long_today, r.volume_long_his, r.open_price_long,
                               r.position_price_long, buys, volume_multiple);
  p.short_side = SideFromRecord(r.volume_short_today, r.volume_short_his, r.open_price_short,
                                r.position_price_short, sells, volume_multiple);
  return p;
}

}  // namespace vexa::trading
