// The API object's insides for Python tests: its engine's command log and
// faults, its subscription record, its accounts' keys and the store's
// instrument nodes. Everything is reached through the LkApi object that
// lumak2 hands over, never through this module's own globals.
#include <pybind11/stl.h>

#include <stdexcept>

#include "account/lk_base_account.h"
#include "account/store_access.h"
#include "api/api_impl.h"
#include "api/subscribed_instrument.h"
#include "testing/registry.h"
#include "vexa/engine_diagnostics.h"
#include "vexa/lkapi.h"

namespace py = pybind11;

namespace {

using Lumak2::LkPythonApi;

std::shared_ptr<LkPythonApi> ApiOf(const py::object& api) {
  return api.cast<std::shared_ptr<LkPythonApi>>();
}

vexa::EngineDiagnostics& DiagnosticsOf(const py::object& api) {
  auto engine = ApiOf(api)->GetEngine();
  auto* diagnostics = dynamic_cast<vexa::EngineDiagnostics*>(engine.get());
  if (diagnostics == nullptr) throw std::runtime_error("the LkApi object holds no engine");
  return *diagnostics;
}

py::list CommandLog(const py::object& api) {
  py::list log;
  for (const vexa::CommandLogEntry& entry : DiagnosticsOf(api).CommandLog()) {
    py::dict item;
    item["command_id"] = entry.command_id;
    item["request_id"] = entry.request_id;
    item["json"] = entry.json;
    log.append(item);
  }
  return log;
}

void FailCommand(const py::object& api, int32_t command_id, int32_t error_code,
                 const std::string& error_text) {
  vexa::CommandFault fault;
  fault.kind = vexa::CommandFault::Kind::kFail;
  fault.error_code = error_code;
  fault.error_text = error_text;
  DiagnosticsOf(api).SetCommandFault(command_id, fault);
}

// The instrument node of `symbol` as the store holds it: its address and
// the exchange time and last price of its snapshot (None when empty).
py::object InstrumentNode(const py::object& api, const std::string& symbol) {
  auto store = ApiOf(api)->GetEngine()->GetDataStore();
  auto node = Lumak2::FindNode<vexa::md::Instrument>(*store, symbol);
  if (!node) return py::none();
  py::dict item;
  item["address"] = reinterpret_cast<uintptr_t>(node.get());
  item["exchange_time"] =
      node->snap ? py::object(py::str(node->snap->ExchangeTimeStr())) : py::none();
  item["last_price"] = node->snap ? py::object(py::float_(node->snap->last_price)) : py::none();
  return item;
}

// Moves the quote of `symbol` one price tick up as a locally made record, so
// that the next engine step reports a change.
void TickQuote(const py::object& api, const std::string& symbol) {
  auto store = ApiOf(api)->GetEngine()->GetDataStore();
  auto node = Lumak2::FindNode<vexa::md::Instrument>(*store, symbol);
  if (!node || !node->latest) throw std::invalid_argument("no instrument record of " + symbol);
  auto record = std::make_shared<vexa::md::Instrument>(*node->latest);
  record->last_price += record->PriceTick();
  record->volume += 1;
  store->ReplaceRecord(std::move(record));
}

lumak2_testing::TestingStep step("api", [](py::module_& m) {
  m.def("command_log", &CommandLog, "The engine's latest submissions, oldest first.");
  m.def("step_log", [](const py::object& api) { return DiagnosticsOf(api).StepLog(); });
  m.def("clear_logs", [](const py::object& api) { DiagnosticsOf(api).ClearLogs(); });
  m.def("fail_command", &FailCommand);
  m.def("clear_command_faults",
        [](const py::object& api) { DiagnosticsOf(api).ClearCommandFaults(); });
  m.def("instrument_node", &InstrumentNode);
  m.def("tick_quote", &TickQuote);
  m.def("quote_node_address", [](const py::object& quote) {
    return reinterpret_cast<uintptr_t>(
        quote.cast<std::shared_ptr<vexa::ContentNode<vexa::md::Instrument>>>().get());
  });
  m.def("account_keys", [](const py::object& api) {
    std::vector<std::string> keys;
    for (const auto& [key, account] : ApiOf(api)->GetAccounts()) keys.push_back(key);
    return keys;
  });
  m.def("account_object_ids", [](const py::object& api) {
    std::map<std::string, uintptr_t> ids;
    for (const auto& [key, account] : ApiOf(api)->GetAccounts()) {
      ids[key] = reinterpret_cast<uintptr_t>(account.get());
    }
    return ids;
  });
  m.def("object_id", [](const py::object& account) {
    return reinterpret_cast<uintptr_t>(account.cast<Lumak2::LkBaseAccount*>());
  });
  m.def("engine_address", [](const py::object& api) {
    return reinterpret_cast<uintptr_t>(ApiOf(api)->GetEngine().get());
  });
  m.def("log_dir", [](const py::object& api) { return ApiOf(api)->GetLogDir().string(); });
  m.def("subscription_content", [](const py::object& api) {
    py::list contents;
    for (const auto& content : ApiOf(api)->GetSubscriptions()->GetContent()) {
      contents.append(py::make_tuple(content.type, content.symbol, content.dur_nano));
    }
    return contents;
  });

  using Lumak2::SubscribeSymbol;
  py::class_<SubscribeSymbol, std::shared_ptr<SubscribeSymbol>>(m, "SubscribeSymbol")
      .def(py::init<>())
      .def("quote_append", py::overload_cast<const std::string&>(&SubscribeSymbol::QuoteAppend))
      .def("quote_append_list",
           py::overload_cast<const std::vector<std::string>&>(&SubscribeSymbol::QuoteAppend))
      .def("kline_append", &SubscribeSymbol::klineAppend)
      .def("tick_append", &SubscribeSymbol::TickAppend)
      .def("get_quote_symbol_set", &SubscribeSymbol::GetQuoteSymbolSet)
      .def("get_kline_symbols", &SubscribeSymbol::GetKlineSymbols)
      .def("get_content", [](const SubscribeSymbol& record) {
        py::list contents;
        for (const auto& content : record.GetContent()) {
          contents.append(py::make_tuple(content.type, content.symbol, content.dur_nano));
        }
        return contents;
      });
});

}  // namespace
