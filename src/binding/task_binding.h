// The strategy-tool classes of the module: LkMarketMaker and TargetPosTask.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

// Registers the class LkMarketMaker.
void BindingLkMarketMaker(pybind11::module_& module);
// Registers the class TargetPosTask.
void BindingTargetPosTask(pybind11::module_& module);

}  // namespace Lumak2
