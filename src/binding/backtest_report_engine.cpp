// The report builder over a running engine: its account history, the
// contract multipliers of its store and Python's print.
#include <pybind11/pybind11.h>

#include <utility>

#include "backtest/backtest_report.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/md.h"
#include "vexa/store/data_store.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

ReportSources EngineSources(const std::shared_ptr<vexa::LkApi>& api) {
  ReportSources sources;
  sources.history = api->GetAccountHisService();
  std::shared_ptr<vexa::NodeDb> store = api->GetDataStore();
  sources.volume_multiple = [store](const std::string& symbol) {
    auto& nodes = store->readers.front()->Nodes<vexa::md::Instrument>();
    auto it = nodes.find(std::string_view(symbol));
    if (it != nodes.end() && it->second) {
      auto record = it->second->snap ? it->second->snap : it->second->latest;
      if (record) return record->VolumeMultiple();
    }
    // An instrument the store does not know: amounts stay in price units.
    return 1.0;
  };
  sources.print = [](const std::string& line) { py::print(line); };
  return sources;
}

}  // namespace

BacktestReport::BacktestReport(std::shared_ptr<vexa::LkApi> api_in, bool quiet_in,
                               std::shared_ptr<ProfitReport> report_in)
    : BacktestReport(EngineSources(api_in), quiet_in, std::move(report_in)) {
  api = std::move(api_in);
}

}  // namespace Lumak2
