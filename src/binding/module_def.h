// The module definition of `lumak2`: the static module record and the
// function that fills the module in its fixed order.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

// Name "lumak2", no docstring in the record, single-phase initialisation.
extern PyModuleDef pybind11_module_def_lumak2;

// Fills `module` strictly in the order of kModuleSteps (module_def.cpp).
// Throws on failure (a pending Python error or any other exception).
void pybind11_init_lumak2(pybind11::module_& module);

}  // namespace Lumak2
