// The local trade simulator's view of the simulated exchange: instrument
// parameters and the quote at the market-data service's clock, whether or
// not a strategy subscribed the symbol.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vexa/md/market_data_service.h"
#include "vexa/sim/market_source.h"

namespace vexa::md {

class ExchangeMarketSource : public ::vexa::sim::MarketSource {
 public:
  explicit ExchangeMarketSource(std::shared_ptr<MarketDataService> service)
      : service_(std::move(service)) {}

  // Null for an unknown symbol or before the service started.
  const ::vexa::sim::SimInstrument* FindInstrument(std::string_view symbol) const override;
  // The quote now; `trading` tells whether the clock is inside a session.
  // The pointer stays valid until the next call for the same symbol.
  const ::vexa::sim::SimQuote* FindQuote(std::string_view symbol) const override;

 private:
  std::shared_ptr<MarketDataService> service_;
  mutable std::unordered_map<std::string, ::vexa::sim::SimInstrument> instruments_;
  mutable std::unordered_map<std::string, ::vexa::sim::SimQuote> quotes_;
};

}  // namespace vexa::md
