// The machine's MAC address as the package's Python helper gives it.
#pragma once

#include <string>

namespace Lumak2 {

// Calls lumak2._utils.get_mac_address() and returns its text (str() of a
// result that is not a str). Needs the interpreter lock; a Python error
// leaves as pybind11::error_already_set.
std::string GetMacAddress();

}  // namespace Lumak2
