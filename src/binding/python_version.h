// The interpreter-version check of the module entry point.
#pragma once

#include <string>

namespace Lumak2 {

// The interpreter series the module is built for.
inline constexpr const char* kBuiltPythonVersion = "3.12";

// True when `version` (the interpreter's version string) begins with "3.12"
// and the next character is not a decimal digit ("3.12.4 ..." passes,
// "3.120" does not).
bool IsSupportedPythonVersion(const char* version);

// The ImportError text for an interpreter that fails the check.
std::string PythonVersionMismatchText(const char* version);

}  // namespace Lumak2
