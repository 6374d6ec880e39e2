#include "binding/module_def.h"

#include "backtest/backtest_binding.h"
#include "binding/account_binding.h"
#include "binding/api.h"
#include "binding/construction_guard.h"
#include "binding/future_views.h"
#include "binding/map_binding.h"
#include "binding/module_steps.h"
#include "binding/quote_view.h"
#include "binding/trading_status_view.h"

namespace py = pybind11;

namespace Lumak2 {

PyModuleDef pybind11_module_def_lumak2 = {};

namespace {

// Begins with a newline; directive lines indented by eight spaces, the
// option and class lines by eleven; ends with a line of four spaces.
constexpr const char* kModuleDoc =
    "\n"
    "        .. currentmodule:: lumak2\n"
    "        .. autosummary::\n"
    "           :toctree: _generate\n"
    "           LkApi\n"
    "           LkAuth\n"
    "           LkAccount\n"
    "           LkRizo\n"
    "           LkRizoStock\n"
    "           LkSim\n"
    "           LkCtp\n"
    "           LkJees\n"
    "           LkRohon\n"
    "           LkYida\n"
    "           TargetPosTask\n"
    "           LkMarketMaker\n"
    "    ";

void SetModuleDoc(py::module_& m) {
  m.attr("__doc__") = kModuleDoc;
}

void SetVersion(py::module_& m) {
  m.attr("__version__") = "2.3.3";
}

}  // namespace

// The module's attributes are set in exactly this order. Every class an
// LkApi method returns is registered before LkApi, and each record class
// before its map class, so generated signatures name the Python classes.
// Each subsystem adds its step here, at its place in the order:
//   __doc__; LkMarketMaker; LkBacktest, BacktestFinished; the account
//   classes; TargetPosTask; Quote; TradingStatus; Order, Orders; Trade,
//   Trades; Account; Position, Positions; SecurityAccount; SecurityPosition,
//   SecurityPositions; SecuritiesOrder, SecuritiesOrders; SecuritiesTrade,
//   SecuritiesTrades; LkAuth; LkApi; __version__.
static const ModuleStep kModuleSteps[] = {
    {"__doc__", SetModuleDoc},
    {"LkBacktest, BacktestFinished", BindingBacktest},
    {"LkBaseAccount, LkSim", BindingLkAccount},
    {"Quote", BindQuote},
    {"TradingStatus", BindTradingStatus},
    {"Order", BindOrder},
    {"Orders", BindOrders},
    {"Trade", BindTrade},
    {"Trades", BindTrades},
    {"Account", BindAccount},
    {"Position", BindPosition},
    {"Positions", BindPositions},
    // SecurityAccount; SecurityPosition
    {"SecurityPositions", BindSecurityPositions},
    // SecuritiesOrder
    {"SecuritiesOrders", BindSecuritiesOrders},
    // SecuritiesTrade
    {"SecuritiesTrades", BindSecuritiesTrades},
    {"LkAuth", BindLkAuth},
    {"LkApi", BindLkApi},
    {"__version__", SetVersion},
};

void pybind11_init_lumak2(py::module_& module) {
  const ConstructionGuard guard;
  for (const ModuleStep& step : kModuleSteps) step.run(module);
  guard.GuardNewClasses();
}

}  // namespace Lumak2
