// lumak2_testing: a companion module built only for the tests. It reaches
// inside the core library and the module's helpers. It links its own copy of
// the static libraries, so process-wide state of the core is reached through
// objects handed over from `lumak2`, never through this module's globals.
#include <pybind11/pybind11.h>

#include "testing/registry.h"

PYBIND11_MODULE(lumak2_testing, m) {
  m.doc() = "Test-only access to lumak2 internals.";
  for (const auto& step : lumak2_testing::Steps()) step.second(m);
}
