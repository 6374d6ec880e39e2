/*
 * Implements the store helpers: ClosableBy counts a position's free lots on the side an order
 * direction closes, and EngineOrderGateway builds closures that submit commands to the engine
 * through a weak pointer, numbering orders from a counter they share.
 */
#include "agent_store.h"

#include <cstdint>

namespace vexa::extension {

ClosableLots ClosableBy(future::Direction direction, const future::Position* position) {
  if (!position) return {};
  const auto free = [](int32_t volume, int32_t frozen) {
    // Frozen lots beyond the volume give 0, not a negative count: volume 3 and frozen 5 yield 0.
    return volume > frozen ? volume - frozen : 0;
  };
  // A buy closes short lots, and a sell closes long lots.
  if (direction == future::Direction::kBuy) {
    return {free(position->volume_short_today, position->volume_short_frozen_today),
            free(position->volume_short_his, position->volume_short_frozen_his)};
  }
  return {free(position->volume_long_today, position->volume_long_frozen_today),
          free(position->volume_long_his, position->volume_long_frozen_his)};
}

OrderGateway EngineOrderGateway(std::weak_ptr<LkApi> engine, std::string account_key,
                                std::string prefix) {
  // Copies of the gateway share this counter, so their ids run as prefix1, prefix2 and so on, with
  // no repeats among them.
  auto counter = std::make_shared<uint64_t>(0);
  OrderGateway gateway;
  gateway.insert = [engine, prefix, counter](std::shared_ptr<future::InsertOrder> command) {
    auto api = engine.lock();
    // Once the engine is gone, insert returns an empty id and cancel does nothing.
    if (!api) return std::string();
    if (command->order_id.empty()) command->order_id = prefix + std::to_string(++*counter);
    api->SubmitCommand(command);
    return command->order_id;
  };
  gateway.cancel = [engine, account_key](const std::string& order_id) {
    auto api = engine.lock();
    if (!api) return;
    auto command = std::make_shared<future::CancelOrder>(account_key);
    command->order_id = order_id;
    api->SubmitCommand(command);
  };
  return gateway;
}

}  // namespace vexa::extension
