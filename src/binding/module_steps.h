// One step of the module definition: what it registers and the function
// that registers it on the module.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

struct ModuleStep {
  const char* registers;  // the attribute(s) the step sets, for readers
  void (*run)(pybind11::module_& module);
};

}  // namespace Lumak2
