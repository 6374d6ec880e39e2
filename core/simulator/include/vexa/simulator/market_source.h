// Where the simulator finds instrument parameters and current quotes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "vexa/simulator/sim_types.h"

namespace vexa::simulator {

class MarketSource {
 public:
  virtual ~MarketSource() = default;
  // Null when the symbol ("SHFE.cu2601") is unknown.
  virtual const SimInstrument* FindInstrument(std::string_view symbol) const = 0;
  // Null when no quote was received yet.
  virtual const SimQuote* FindQuote(std::string_view symbol) const = 0;
};

// A market kept in tables: filled by the engine adapter from the store's
// instrument records, and by tests and benchmarks directly.
class MarketTable : public MarketSource {
 public:
  void SetInstrument(const SimInstrument& ins);
  // The stored instrument of "exchange.instrument", created empty when new,
  // so callers can refill it in place.
  SimInstrument& InstrumentOf(std::string_view exchange_id, std::string_view instrument_id);
  // Returns the stored quote so callers can update fields in place.
  SimQuote& QuoteOf(std::string_view symbol);
  void SetQuote(std::string_view symbol, const SimQuote& quote) { QuoteOf(symbol) = quote; }

  const SimInstrument* FindInstrument(std::string_view symbol) const override;
  const SimQuote* FindQuote(std::string_view symbol) const override;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, SimInstrument, Hash, std::equal_to<>> instruments_;
  std::unordered_map<std::string, SimQuote, Hash, std::equal_to<>> quotes_;
  std::string key_;  // InstrumentOf's lookup key, kept for its buffer
};

}  // namespace vexa::simulator
