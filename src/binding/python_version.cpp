/*
 * Accepts an interpreter version only when it starts with the built series and no digit follows,
 * and words the ImportError otherwise.
 */
#include "binding/python_version.h"

#include <cstring>

namespace Lumak2 {

bool IsSupportedPythonVersion(const char* version) {
  if (version == nullptr) return false;
  const size_t n = std::strlen(kBuiltPythonVersion);
  if (std::strncmp(version, kBuiltPythonVersion, n) != 0) return false;
  // A bare "3.12" passes too: the next character is the terminator.
  const char next = version[n];
  return !(next >= '0' && next <= '9');
}

std::string PythonVersionMismatchText(const char* version) {
  return std::string("Python version mismatch: module was compiled for Python ") +
         kBuiltPythonVersion +
         ", but the interpreter version is incompatible: " + (version ? version : "") + ".";
}

}  // namespace Lumak2
