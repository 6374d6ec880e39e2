// Registration of the account classes on the module.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

// LkBaseAccount first, then each account class with LkBaseAccount as its
// Python base.
void BindingLkAccount(pybind11::module_& module);

}  // namespace Lumak2
