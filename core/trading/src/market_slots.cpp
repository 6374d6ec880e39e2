/*
 * Keeps, per symbol, pointers into the simulator's market table and the session clock of the
 * symbol's description. A store record reaches a slot by its symbol or by its node, and Refresh
 * copies it into those entries. An idle slot holds the record as pending until CatchUp replays it.
 */
#include "market_slots.h"

namespace vexa::trading {

MarketSlots::Slot& MarketSlots::Of(const std::string& symbol) {
  auto [it, made] = slots_.try_emplace(symbol);
  // A node found without a slot may be this symbol's.
  if (made) by_node_.clear();
  return it->second;
}

MarketSlots::Slot* MarketSlots::Find(std::string_view symbol) {
  auto it = slots_.find(symbol);
  return it == slots_.end() ? nullptr : &it->second;
}

MarketSlots::Slot* MarketSlots::Find(const NodePtr<md::Instrument>& node) {
  // The first look-up of a node caches its slot, or null, under the node's address, and the cache
  // entry holds the node as well.
  auto [it, made] = by_node_.try_emplace(node.get());
  if (made) it->second = {node, Find(node->key)};
  return it->second.slot;
}

void MarketSlots::Watch(Slot& slot) {
  if (slot.watched) return;
  slot.watched = true;
  ++watched_;
}

void MarketSlots::Refresh(const std::string& symbol, Slot& slot, const md::Instrument& ins,
                          int64_t now) {
  // The instrument entry is looked up again when the description or the instrument id changes.
  if (slot.info != ins.info || slot.instrument == nullptr ||
      slot.instrument->instrument_id != ins.instrument_id.view()) {
    slot.instrument = &market_.InstrumentOf(ins.Info().exchange_id, ins.instrument_id.view());
  }
  if (slot.info != ins.info || slot.quote == nullptr) {
    slot.info = ins.info;
    slot.clock = SessionClock(ins.TradingTime(), market::CallAuctionOf(ins.Info().exchange_id));
    slot.quote = &market_.QuoteOf(symbol);
  }
  FillInstrumentFromRecord(ins, *slot.instrument);
  // Orders meet a quote only inside a session, and only one of that session.
  const std::optional<int64_t> session = slot.clock.SessionStart(now);
  const bool of_session = QuoteOfSession(ins, session);
  // Example: a moment inside a closing call with a quote of that session keeps the window, and the
  // quote is passed as not trading.
  slot.closing_call = of_session ? slot.clock.ClosingCallAt(now) : std::nullopt;
  *slot.quote = QuoteFromRecord(ins, of_session && !slot.closing_call);
  slot.quote->session = session.value_or(0);
}

void MarketSlots::CatchUp(const std::string& symbol, Slot& slot) {
  if (slot.pending == nullptr) return;
  // The record is moved out and the slot cleared before Refresh, so a second CatchUp does nothing.
  const std::shared_ptr<const md::Instrument> ins = std::move(slot.pending);
  slot.pending = nullptr;
  Refresh(symbol, slot, *ins, slot.pending_now);
}

void MarketSlots::CatchUpAll() {
  for (auto& [symbol, slot] : slots_) CatchUp(symbol, slot);
}

}  // namespace vexa::trading
