// Sizes of an API object's store for scaling tests: the instrument symbols
// it knows and the live views each record type carries on the first reader.
#include <pybind11/stl.h>

#include <string>
#include <variant>
#include <vector>

#include "account/store_access.h"
#include "api/api_impl.h"
#include "testing/registry.h"
#include "vexa/engine/lkapi.h"

namespace py = pybind11;

namespace {

vexa::NodeDb& StoreOf(const py::object& api) {
  return *api.cast<std::shared_ptr<Lumak2::LkPythonApi>>()->GetEngine()->GetDataStore();
}

std::vector<std::string> InstrumentSymbols(const py::object& api) {
  std::vector<std::string> symbols;
  for (const auto& [key, node] : Lumak2::FirstReaderNodes<vexa::md::Instrument>(StoreOf(api))) {
    symbols.emplace_back(key);
  }
  return symbols;
}

// The live anonymous position views of the first reader.
size_t PositionViewCount(const py::object& api) {
  using Weak = std::weak_ptr<vexa::NodeDbViewImpl<vexa::future::Position>>;
  size_t count = 0;
  for (const auto& entry : Lumak2::FirstReader(StoreOf(api)).anonymous_views) {
    if (const auto* weak = std::get_if<Weak>(&entry); weak && !weak->expired()) ++count;
  }
  return count;
}

const lumak2_testing::TestingStep kStep("store_size", [](py::module_& m) {
  m.def("instrument_symbols", &InstrumentSymbols);
  m.def("position_view_count", &PositionViewCount);
});

}  // namespace
