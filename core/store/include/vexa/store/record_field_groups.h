// Runs of account and position fields that the record text (FieldSerializer)
// and the trade wire (WireSerializer) list alike, under the same names and in
// the same order. Each serializer calls them where the run stands in its list.
#pragma once

#include "vexa/records/future.h"
#include "vexa/records/security.h"

namespace vexa::store {

// A futures account's money, from what is available to the market value.
template <typename S>
void AddFutureAccountAmounts(S& s, future::Account& r) {
  s.AddItem(r.available, "available");
  s.AddItem(r.float_profit, "float_profit");
  s.AddItem(r.position_profit, "position_profit");
  s.AddItem(r.close_profit, "close_profit");
  s.AddItem(r.frozen_margin, "frozen_margin");
  s.AddItem(r.margin, "margin");
  s.AddItem(r.frozen_commission, "frozen_commission");
  s.AddItem(r.commission, "commission");
  s.AddItem(r.frozen_premium, "frozen_premium");
  s.AddItem(r.premium, "premium");
  s.AddItem(r.deposit, "deposit");
  s.AddItem(r.withdraw, "withdraw");
  s.AddItem(r.risk_ratio, "risk_ratio");
  s.AddItem(r.market_value, "market_value");
}

// A securities account's money, from what is available to the day's profit
// rate.
template <typename S>
void AddSecurityAccountAmounts(S& s, security::Account& r) {
  s.AddItem(r.available, "available");
  s.AddItem(r.available_his, "available_his");
  s.AddItem(r.buy_frozen_balance, "buy_frozen_balance");
  s.AddItem(r.buy_frozen_fee, "buy_frozen_fee");
  s.AddItem(r.buy_balance_today, "buy_balance_today");
  s.AddItem(r.buy_fee_today, "buy_fee_today");
  s.AddItem(r.sell_balance_today, "sell_balance_today");
  s.AddItem(r.sell_fee_today, "sell_fee_today");
  s.AddItem(r.deposit, "deposit");
  s.AddItem(r.withdraw, "withdraw");
  s.AddItem(r.drawable, "drawable");
  s.AddItem(r.market_value, "market_value");
  s.AddItem(r.asset, "asset");
  s.AddItem(r.asset_his, "asset_his");
  s.AddItem(r.dividend_balance_today, "dividend_balance_today");
  s.AddItem(r.cost, "cost");
  s.AddItem(r.hold_profit, "hold_profit");
  s.AddItem(r.float_profit_today, "float_profit_today");
  s.AddItem(r.real_profit_today, "real_profit_today");
  s.AddItem(r.profit_today, "profit_today");
  s.AddItem(r.profit_rate_today, "profit_rate_today");
}

// A securities position's volume, last price and the day's buying and
// selling.
template <typename S>
void AddSecurityPositionDay(S& s, security::Position& r) {
  s.AddItem(r.volume, "volume");
  s.AddItem(r.last_price, "last_price");
  s.AddItem(r.buy_volume_today, "buy_volume_today");
  s.AddItem(r.buy_balance_today, "buy_balance_today");
  s.AddItem(r.buy_fee_today, "buy_fee_today");
  s.AddItem(r.sell_volume_today, "sell_volume_today");
  s.AddItem(r.sell_balance_today, "sell_balance_today");
  s.AddItem(r.sell_fee_today, "sell_fee_today");
  s.AddItem(r.shared_volume_today, "shared_volume_today");
  s.AddItem(r.devidend_balance_today, "devidend_balance_today");
}

// A securities position's profits of the day, held and realised in total.
template <typename S>
void AddSecurityPositionProfits(S& s, security::Position& r) {
  s.AddItem(r.float_profit_today, "float_profit_today");
  s.AddItem(r.real_profit_today, "real_profit_today");
  s.AddItem(r.profit_today, "profit_today");
  s.AddItem(r.profit_rate_today, "profit_rate_today");
  s.AddItem(r.hold_profit, "hold_profit");
  s.AddItem(r.real_profit_total, "real_profit_total");
}

}  // namespace vexa::store
