/*
 * Keeps instruments and quotes by symbol, "exchange.instrument": the reference accessors add a
 * default entry for an unknown symbol, while the Find lookups return null and add nothing.
 */
#include "vexa/simulator/market_source.h"

namespace vexa::simulator {

// Replaces any earlier parameters of the same symbol.
void MarketTable::SetInstrument(const SimInstrument& ins) {
  instruments_[ins.exchange_id + "." + ins.instrument_id] = ins;
}

SimInstrument& MarketTable::InstrumentOf(std::string_view exchange_id,
                                         std::string_view instrument_id) {
  // Built in the member key_, reusing its storage across calls instead of a fresh string each
  // lookup.
  key_.assign(exchange_id).append(".").append(instrument_id);
  auto it = instruments_.find(std::string_view(key_));
  if (it == instruments_.end()) it = instruments_.emplace(key_, SimInstrument{}).first;
  return it->second;
}

SimQuote& MarketTable::QuoteOf(std::string_view symbol) {
  auto it = quotes_.find(symbol);
  if (it == quotes_.end()) it = quotes_.emplace(std::string(symbol), SimQuote{}).first;
  return it->second;
}

const SimInstrument* MarketTable::FindInstrument(std::string_view symbol) const {
  auto it = instruments_.find(symbol);
  return it == instruments_.end() ? nullptr : &it->second;
}

const SimQuote* MarketTable::FindQuote(std::string_view symbol) const {
  auto it = quotes_.find(symbol);
  return it == quotes_.end() ? nullptr : &it->second;
}

}  // namespace vexa::simulator
