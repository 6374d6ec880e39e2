/*
 * Copies a simulated trade into a shared trade record for the account history; the account key
 * fills both user_key and user_id.
 */
#include "vexa/simulator/trade_record.h"

namespace vexa::simulator {

std::shared_ptr<future::Trade> TradeRecord(const std::string& account_key, const SimTrade& t) {
  auto r = std::make_shared<future::Trade>();
  r->user_key = account_key;
  r->user_id = account_key;
  r->exchange_id = t.exchange_id;
  r->instrument_id = t.instrument_id;
  r->order_id = t.order_id;
  // The trade's id goes to exchange_trade_id.
  r->exchange_trade_id = t.trade_id;
  r->unit_id = t.unit_id;
  r->direction = t.direction;
  r->offset = t.offset;
  r->price = t.price;
  r->volume = t.volume;
  r->trade_date_time = t.trade_date_time;
  r->commission = t.commission;
  return r;
}

}  // namespace vexa::simulator
