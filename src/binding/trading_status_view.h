// The Python class TradingStatus: a live, read-only view of one symbol's
// trading-status record.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

void BindTradingStatus(pybind11::module_& module);

}  // namespace Lumak2
