/*
 * Gets the MAC address by calling get_mac_address in lumak2._utils and taking the str() of its
 * result.
 */
#include "common/common.h"

#include <pybind11/pybind11.h>

namespace Lumak2 {

std::string GetMacAddress() {
  namespace py = pybind11;
  const py::object result = py::module_::import("lumak2._utils").attr("get_mac_address")();
  return py::str(result).cast<std::string>();
}

}  // namespace Lumak2
