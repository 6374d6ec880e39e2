// The accounts' trading unit, for Python tests.
#include <pybind11/stl/filesystem.h>

#include "account/trading_unit.h"
#include "testing/registry.h"

namespace {

// Registers the step under "trading_unit"; the lumak2_testing module's init walks every registered
// step and calls its callback with the module, so these bindings exist once the module is
// imported.
lumak2_testing::TestingStep step("trading_unit", [](pybind11::module_& m) {
  namespace py = pybind11;
  using Lumak2::TradingUnit;
  // Exposed so tests can compare an id against the unset marker instead of hard-coding its value.
  m.attr("ktrading_unit_unset") = Lumak2::ktrading_unit_unset;
  // Binds the class with a default constructor, and its methods under snake_case names.
  py::class_<TradingUnit>(m, "TradingUnit")
      .def(py::init<>())
      .def("enable_trading_unit", &TradingUnit::EnableTradingUnit)
      .def("enable_trading_unit_in", &TradingUnit::EnableTradingUnitIn)
      .def("get_default_unit_id", &TradingUnit::GetDefaultUnitID)
      .def("is_enable", &TradingUnit::IsEnable)
      .def("get_trade_unit_path", &TradingUnit::GetTradeUnitPath);
});

}  // namespace
