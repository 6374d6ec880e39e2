// The Python class Quote: a live, read-only view of one instrument node of
// the store. Every attribute reads the node's slots at the moment it is
// called; nothing is cached.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "vexa/records/md.h"

namespace Lumak2 {

void BindQuote(pybind11::module_& module);

// Whole days from `now` to `expire_datetime` (both epoch nanoseconds),
// counting the current day: the difference in days plus one, truncated
// toward zero. An expiry less than a day ahead gives 1, one that passed less
// than two days ago gives 0.
int32_t ExpireRestDays(int64_t expire_datetime, int64_t now);

// The trading hours as {"day": [[begin, end], ...], "night": [...]}, "day"
// first. A period with fewer than two entries cannot be shown, so the whole
// result is then the empty dict, the value for unknown hours.
pybind11::dict TradingTimeDict(const vexa::md::TradingTime& trading_time);

}  // namespace Lumak2
