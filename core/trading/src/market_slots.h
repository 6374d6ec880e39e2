// Where the trade service keeps each symbol it reads from the store in the
// simulator's market table, found once per quote: the instrument and quote
// entries, the session clock of the instrument's description, whether the
// accounts follow the symbol's quotes and the time up to which orders have
// met its prices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sim_records.h"
#include "vexa/records/md.h"
#include "vexa/simulator/market_source.h"

namespace vexa::trading {

class MarketSlots {
 public:
  struct Slot {
    // Entries of the market table, set at the first refresh.
    simulator::SimInstrument* instrument = nullptr;
    simulator::SimQuote* quote = nullptr;
    // The description `clock` was read from, held so that its address
    // cannot name another description later: a new one (a continuous
    // contract's next target) reads its periods anew.
    std::shared_ptr<const md::InstrumentInfo> info;
    SessionClock clock;
    // Traded by an account, or the underlying of a traded option.
    bool watched = false;
    std::optional<int64_t> matched_upto;
  };

  explicit MarketSlots(simulator::MarketTable& market) : market_(market) {}

  // The slot of `symbol`, made when new.
  Slot& Of(const std::string& symbol);
  // Null when the symbol has no slot.
  Slot* Find(std::string_view symbol);
  void Watch(Slot& slot);
  bool AnyWatched() const { return watched_ > 0; }

  // Copies the instrument's parameters and its quote (trading or not at
  // `now`) from its record `ins` of `symbol` into the market table.
  void Refresh(const std::string& symbol, Slot& slot, const md::Instrument& ins, int64_t now);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  simulator::MarketTable& market_;
  std::unordered_map<std::string, Slot, Hash, std::equal_to<>> slots_;
  int watched_ = 0;
};

}  // namespace vexa::trading
