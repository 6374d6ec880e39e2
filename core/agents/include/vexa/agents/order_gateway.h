// How a strategy tool of the core places and cancels its orders. The engine's
// own commands serve by default; the module above the core replaces them with
// its account's order path, so its checks and notices apply to them too.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vexa/commands/trade_commands.h"

namespace vexa::extension {

struct OrderGateway {
  // Places the order; returns its order id, or empty when it was refused
  // before reaching the store.
  std::function<std::string(std::shared_ptr<future::InsertOrder>)> insert;
  // Asks for the cancellation of an order; the order record shows the outcome.
  std::function<void(const std::string& order_id)> cancel;
  // Whether the account's trade session lost its link and is reconnecting:
  // its orders are refused until it is back. Empty: never.
  std::function<bool()> link_down;
};

}  // namespace vexa::extension
