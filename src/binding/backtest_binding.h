// Registers on the module, in this order: the exception class
// BacktestFinished (base Exception), its translator, and the class LkBacktest.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

void BindingBacktest(pybind11::module_& module);

}  // namespace Lumak2
