/*
 * Exposes the binding's Python version check and its mismatch message to tests, passing each
 * version string through as C text.
 */
#include "binding/python_version.h"
#include "testing/registry.h"

namespace {
lumak2_testing::TestingStep step("python_version", [](pybind11::module_& m) {
  m.def("is_supported_python_version",
        [](const std::string& v) { return Lumak2::IsSupportedPythonVersion(v.c_str()); });
  m.def("python_version_mismatch_text",
        [](const std::string& v) { return Lumak2::PythonVersionMismatchText(v.c_str()); });
});
}  // namespace
