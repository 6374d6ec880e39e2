#include "agent_store.h"

#include <cstdint>

namespace vexa::extension {

OrderGateway EngineOrderGateway(std::weak_ptr<LkApi> engine, std::string account_key,
                                std::string prefix) {
  auto counter = std::make_shared<uint64_t>(0);
  OrderGateway gateway;
  gateway.insert = [engine, prefix, counter](std::shared_ptr<future::InsertOrder> command) {
    auto api = engine.lock();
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
