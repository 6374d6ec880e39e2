// Instrument records of the store made from the simulated exchange: the
// fixed description of a contract and its quote at an instant.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "vexa/market/market_model.h"
#include "vexa/records/md.h"

namespace vexa::exchange {

// The fixed description of catalogue entry `index`, linked to the store
// node of its underlying (options) or current main contract (MAIN@) when
// `underlying` is given. Margin and commission are estimates per lot at
// `price` (NaN: the product's reference price).
std::shared_ptr<md::InstrumentInfo> MakeInstrumentInfo(const market::Catalogue& catalogue,
                                                       int32_t index,
                                                       const std::string& underlying_symbol,
                                                       NodeLink<md::Instrument> underlying,
                                                       double price);

// A record without market data: prices NaN, time 0; `expired` as given.
std::shared_ptr<md::Instrument> MakeCatalogueRecord(const market::Contract& contract,
                                                    std::shared_ptr<const md::InstrumentInfo> info,
                                                    bool expired);

// The record showing `quote` at `now` (the contract's `expired` flag set
// once its expiry has come).
std::shared_ptr<md::Instrument> MakeQuoteRecord(const market::Contract& contract,
                                                std::shared_ptr<const md::InstrumentInfo> info,
                                                const market::QuoteData& quote, int64_t now);

// The quote time as the exchange writes it: Beijing time to the microsecond,
// "YYYY-MM-DD HH:MM:SS.ffffff". The date is formatted once per local day,
// the hour and minute once per minute; the seconds and microseconds are put
// into the kept text. A new day (`day_`) or minute (`minute_`) rewrites its
// part of the text.
class ExchangeTimeText {
 public:
  const std::string& At(int64_t epoch_nano);

 private:
  int64_t day_ = std::numeric_limits<int64_t>::min();     // local days since 1970-01-01
  int64_t minute_ = std::numeric_limits<int64_t>::min();  // UTC minutes since the epoch
  std::string text_;
};

// The quote records of one contract. The store keeps each applied record as
// the node's new version, so every quote is a new record: it copies a
// catalogue record made once (strings and description) and sets the market
// fields and whether the contract has expired.
class QuoteRecordMaker {
 public:
  QuoteRecordMaker(const market::Contract& contract,
                   std::shared_ptr<const md::InstrumentInfo> info);

  const std::shared_ptr<const md::InstrumentInfo>& info() const { return prototype_.info; }
  std::shared_ptr<md::Instrument> Make(const market::QuoteData& quote, bool expired);

 private:
  md::Instrument prototype_;
  ExchangeTimeText time_;
};

}  // namespace vexa::exchange
