// Instrument records of the store made from the simulated exchange: the
// fixed description of a contract and its quote at an instant.
#pragma once

#include <memory>

#include "vexa/md/market_model.h"
#include "vexa/records/md.h"

namespace vexa::md {

// The fixed description of catalogue entry `index`, linked to the store
// node of its underlying (options) or current main contract (MAIN@) when
// `underlying` is given. Margin and commission are estimates per lot at
// `price` (NaN: the product's reference price).
std::shared_ptr<InstrumentInfo> MakeInstrumentInfo(const sim::Catalogue& catalogue, int32_t index,
                                                   const std::string& underlying_symbol,
                                                   NodeLink<Instrument> underlying, double price);

// A record without market data: prices NaN, time 0.
std::shared_ptr<Instrument> MakeCatalogueRecord(const sim::Contract& contract,
                                                std::shared_ptr<const InstrumentInfo> info);

// The record showing `quote`.
std::shared_ptr<Instrument> MakeQuoteRecord(const sim::Contract& contract,
                                            std::shared_ptr<const InstrumentInfo> info,
                                            const sim::QuoteData& quote);

}  // namespace vexa::md
