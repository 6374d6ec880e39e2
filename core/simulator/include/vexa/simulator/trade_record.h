// The store's record of a simulated trade.
#pragma once

#include <memory>
#include <string>

#include "vexa/records/future.h"
#include "vexa/simulator/sim_types.h"

namespace vexa::simulator {

std::shared_ptr<future::Trade> TradeRecord(const std::string& account_key, const SimTrade& t);

}  // namespace vexa::simulator
