// The futures record classes: Order, Trade, Account and Position, each a
// live read-only view over one store node of its record type.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

void BindOrder(pybind11::module_& module);
void BindTrade(pybind11::module_& module);
void BindAccount(pybind11::module_& module);
void BindPosition(pybind11::module_& module);

}  // namespace Lumak2
