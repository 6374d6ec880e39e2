// The securities record classes: SecurityAccount, SecurityPosition,
// SecuritiesOrder and SecuritiesTrade, each a live read-only view over one
// store node of its record type.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

void BindSecurityAccount(pybind11::module_& module);
void BindSecurityPosition(pybind11::module_& module);
void BindSecuritiesOrder(pybind11::module_& module);
void BindSecuritiesTrade(pybind11::module_& module);

}  // namespace Lumak2
