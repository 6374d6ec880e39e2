// The JSON texts of the account-history entries the simulator writes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vexa/simulator/sim_types.h"

namespace vexa::simulator {

// {"datetime": ..., "snaps": {"<account key>": {"account": {...}}, ...}}
std::string SnapshotEntryJson(int64_t datetime,
                              const std::vector<std::pair<std::string, SimAccountState>>& accounts);

}  // namespace vexa::simulator
