// Whether a moment lies inside an instrument's trading periods.
#pragma once

#include <cstdint>

#include "vexa/records/md.h"

namespace vexa::trading {

// Whether `epoch_nano` (read as UTC+8 wall time) lies inside one of the
// periods; night periods may run past midnight ("25:00:00").
bool InTradingTime(const md::TradingTime& periods, int64_t epoch_nano);

}  // namespace vexa::trading
