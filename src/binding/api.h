// Registration of the classes LkAuth and LkApi on the module.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

void BindLkAuth(pybind11::module_& module);
void BindLkApi(pybind11::module_& module);

}  // namespace Lumak2
