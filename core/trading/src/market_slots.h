// Where the trade service keeps each symbol it reads from the store in the
// simulator's market table, found once per quote: the instrument and quote
// entries, the session clock of the instrument's description, whether the
// accounts follow the symbol's quotes and the time up to which orders have
// met its prices.
//
// A watched symbol no account follows now (no working order, no lot held,
// not the underlying of an option once traded) is idle: a quote of it
// changes nothing in any account, so its refresh is put off. The slot keeps
// the last record and the time it came at, and copies them into the market
// table (CatchUp) before anything reads that symbol's entries again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim_records.h"
#include "vexa/records/md.h"
#include "vexa/simulator/market_source.h"
#include "vexa/store/content_node.h"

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
    // The underlying of an option an account traded: its quote values the
    // option's margin and exercise, so it is never idle.
    bool underlies_option = false;
    bool idle = false;
    // The record of the refresh put off while idle, and the time it came at.
    std::shared_ptr<const md::Instrument> pending;
    int64_t pending_now = 0;
    std::optional<int64_t> matched_upto;
    // The closing call the last refresh's time lies in, with the quote of
    // its session: orders rest until its end.
    std::optional<SessionClock::Window> closing_call;
  };

  // A slot whose quote accounts follow, with the node of the record that
  // moved it.
  struct Moved {
    const ContentNode<md::Instrument>* node;
    Slot* slot;
    // Whether resting orders meet the path of the prices since `before`,
    // the quote the record replaced (set when the quote is taken).
    bool path = false;
    simulator::SimQuote before;
  };

  explicit MarketSlots(simulator::MarketTable& market) : market_(market) {}

  // The slot of `symbol`, made when new.
  Slot& Of(const std::string& symbol);
  // Null when the symbol has no slot.
  Slot* Find(std::string_view symbol);
  // The same for the symbol of a store node, found by the node's address
  // after the first look-up by its key.
  Slot* Find(const NodePtr<md::Instrument>& node);
  void Watch(Slot& slot);
  bool AnyWatched() const { return watched_ > 0; }

  // Copies the instrument's parameters and its quote (trading or not at
  // `now`: not in a closing call) from its record `ins` of `symbol` into
  // the market table.
  void Refresh(const std::string& symbol, Slot& slot, const md::Instrument& ins, int64_t now);
  // Makes the refresh put off while the slot was idle.
  void CatchUp(const std::string& symbol, Slot& slot);
  // The same for every slot.
  void CatchUpAll();
  // The slots moved in one step, kept here for the list's storage.
  std::vector<Moved>& moved() { return moved_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  simulator::MarketTable& market_;
  std::unordered_map<std::string, Slot, Hash, std::equal_to<>> slots_;
  int watched_ = 0;
  // Slots by the address of a node of their symbol (null: the symbol has
  // none). Each entry holds its node, so no other node takes that address
  // while it is here; emptied when a slot is made.
  struct NodeSlot {
    NodePtr<md::Instrument> node;
    Slot* slot = nullptr;
  };
  std::unordered_map<const void*, NodeSlot> by_node_;
  std::vector<Moved> moved_;
};

}  // namespace vexa::trading
