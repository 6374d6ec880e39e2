// The strategy-tool classes of the module: TargetPosTask.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

// Registers the class TargetPosTask.
void BindingTargetPosTask(pybind11::module_& module);

}  // namespace Lumak2
