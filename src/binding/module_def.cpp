#include "binding/module_def.h"

#include <string>

#include "binding/account_binding.h"
#include "binding/api.h"
#include "binding/backtest_binding.h"
#include "binding/construction_guard.h"
#include "binding/future_views.h"
#include "binding/interpreter_binding.h"
#include "binding/map_binding.h"
#include "binding/module_steps.h"
#include "binding/quote_view.h"
#include "binding/security_views.h"
#include "binding/task_binding.h"
#include "binding/trading_status_view.h"

namespace py = pybind11;

namespace Lumak2 {

PyModuleDef pybind11_module_def_lumak2 = {};

namespace {

// The docstring is an autosummary fragment of the documented classes: it
// begins with a newline, its directive lines are indented by eight spaces and
// its option and class lines by eleven, and it ends with a line of four
// spaces.
constexpr const char* kModuleDocHead =
    "\n"
    "        .. currentmodule:: lumak2\n"
    "        .. autosummary::\n"
    "           :toctree: _generate\n";
constexpr const char* kModuleDocClassIndent = "           ";
constexpr const char* kModuleDocTail = "    ";
constexpr const char* kDocumentedClasses[] = {
    "LkApi", "LkAuth", "LkAccount", "LkRizo", "LkRizoStock",   "LkSim",
    "LkCtp", "LkJees", "LkRohon",   "LkYida", "TargetPosTask", "LkMarketMaker",
};

std::string ModuleDoc() {
  std::string doc = kModuleDocHead;
  for (const char* name : kDocumentedClasses) {
    doc += kModuleDocClassIndent;
    doc += name;
    doc += '\n';
  }
  return doc + kModuleDocTail;
}

void SetModuleDoc(py::module_& m) {
  m.attr("__doc__") = ModuleDoc();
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
    {"LkMarketMaker", BindingLkMarketMaker},
    {"LkBacktest, BacktestFinished", BindingBacktest},
    {"LkBaseAccount, LkSim", BindingLkAccount},
    {"TargetPosTask", BindingTargetPosTask},
    {"Quote", BindQuote},
    {"TradingStatus", BindTradingStatus},
    {"Order", BindOrder},
    {"Orders", BindOrders},
    {"Trade", BindTrade},
    {"Trades", BindTrades},
    {"Account", BindAccount},
    {"Position", BindPosition},
    {"Positions", BindPositions},
    {"SecurityAccount", BindSecurityAccount},
    {"SecurityPosition", BindSecurityPosition},
    {"SecurityPositions", BindSecurityPositions},
    {"SecuritiesOrder", BindSecuritiesOrder},
    {"SecuritiesOrders", BindSecuritiesOrders},
    {"SecuritiesTrade", BindSecuritiesTrade},
    {"SecuritiesTrades", BindSecuritiesTrades},
    {"LkAuth", BindLkAuth},
    {"LkApi", BindLkApi},
    {"__version__", SetVersion},
};

void pybind11_init_lumak2(py::module_& module) {
  const ConstructionGuard guard;
  InstallInterpreterHooks();
  for (const ModuleStep& step : kModuleSteps) step.run(module);
  guard.GuardNewClasses();
}

}  // namespace Lumak2
