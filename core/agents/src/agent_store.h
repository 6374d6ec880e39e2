// What the strategy tools read of the engine's store: the latest records of
// the first reader, and the default order gateway over the engine's commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vexa/agents/order_gateway.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/future.h"
#include "vexa/store/data_store.h"

namespace vexa::extension {

// The latest record under `key` in the engine's first reader, or null.
template <typename R>
std::shared_ptr<const R> LatestRecord(LkApi& engine, std::string_view key) {
  const std::shared_ptr<NodeDb> db = engine.GetDataStore();
  if (!db || db->readers.empty()) return nullptr;
  auto& nodes = db->readers.front()->template Nodes<R>();
  const auto it = nodes.find(key);
  if (it == nodes.end() || !it->second) return nullptr;
  return it->second->latest;
}

// The lots of the side a direction closes, split by age, less the frozen ones.
struct ClosableLots {
  int32_t today = 0;
  int32_t history = 0;
};

// What an order of `direction` may close of `position` (none when null).
ClosableLots ClosableBy(future::Direction direction, const future::Position* position);

// Submits orders and cancellations of `account_key` straight to the engine;
// order ids are made here from `prefix` and a counter.
OrderGateway EngineOrderGateway(std::weak_ptr<LkApi> engine, std::string account_key,
                                std::string prefix);

}  // namespace vexa::extension
