/*
 * Answers the simulator's instrument and quote lookups from a simulated exchange's catalogue and
 * current quotes. Instruments are built once per symbol and kept. Quotes are copied again on every
 * lookup into a per-symbol slot.
 */
#include "vexa/md/exchange_market_source.h"

namespace vexa::md {

const ::vexa::sim::SimInstrument* ExchangeMarketSource::FindInstrument(
    std::string_view symbol) const {
  if (auto it = instruments_.find(std::string(symbol)); it != instruments_.end())
    return &it->second;
  // A symbol that is not yet cached gives null when there is no exchange or the catalogue lacks
  // it.
  sim::SimulatedExchange* exchange = service_->exchange();
  if (exchange == nullptr) return nullptr;
  const int32_t index = exchange->catalogue().IndexOf(symbol);
  if (index < 0) return nullptr;
  const ::vexa::md::sim::Contract& c = exchange->catalogue().at(index);
  const ::vexa::md::sim::ProductSpec& p = exchange->catalogue().ProductOf(c);
  ::vexa::sim::SimInstrument ins;
  ins.exchange_id = c.exchange_id;
  ins.instrument_id = c.instrument_id;
  ins.price_tick = p.price_tick;
  ins.volume_multiple = p.volume_multiple;
  ins.margin_ratio = p.margin_ratio;
  // Example: 2 per lot, plus price 4000 times multiple 10 times ratio 0.0001, gives 6 per lot.
  ins.commission = p.commission_per_lot + p.price * p.volume_multiple * p.commission_ratio;
  return &instruments_.emplace(std::string(symbol), ins).first->second;
}

const ::vexa::sim::SimQuote* ExchangeMarketSource::FindQuote(std::string_view symbol) const {
  auto record = service_->CurrentQuote(symbol);
  if (!record || record->datetime == 0) return nullptr;
  ::vexa::sim::SimQuote& q = quotes_[std::string(symbol)];
  q.datetime = record->datetime;
  q.last_price = record->last_price;
  q.bid_price1 = record->bid_price[0];
  q.ask_price1 = record->ask_price[0];
  q.bid_volume1 = record->bid_volume[0];
  q.ask_volume1 = record->ask_volume[0];
  q.upper_limit = record->upper_limit;
  q.lower_limit = record->lower_limit;
  q.pre_settlement = record->pre_settlement;
  q.settlement = record->settlement;
  q.trading = service_->InSession(symbol);
  return &q;
}

}  // namespace vexa::md
