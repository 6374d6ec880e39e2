// The API object's insides for Python tests: its engine (for the engine's
// testing functions), its subscription record, its accounts and log folder
// and the store's instrument nodes. Everything is reached through the LkApi object that
// lumak2 hands over, never through this module's own globals.
#include <pybind11/stl.h>

#include <stdexcept>

#include "account/lk_base_account.h"
#include "account/store_access.h"
#include "api/api_impl.h"
#include "api/subscribed_instrument.h"
#include "testing/registry.h"
#include "vexa/engine/lkapi.h"

namespace py = pybind11;

namespace {

using Lumak2::LkPythonApi;

std::shared_ptr<LkPythonApi> ApiOf(const py::object& api) {
  return api.cast<std::shared_ptr<LkPythonApi>>();
}

// The API object's engine as the capsule the engine's testing functions
// take: a "vexa::LkApi" capsule holding a std::shared_ptr<vexa::LkApi>*.
py::capsule EngineOf(const py::object& api) {
  auto engine = ApiOf(api)->GetEngine();
  if (!engine) throw std::runtime_error("the LkApi object holds no engine");
  auto* holder = new std::shared_ptr<vexa::LkApi>(std::move(engine));
  return py::capsule(holder, "vexa::LkApi", [](PyObject* capsule) {
    delete static_cast<std::shared_ptr<vexa::LkApi>*>(PyCapsule_GetPointer(capsule, "vexa::LkApi"));
  });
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

// Moves the best bid and ask (and the last price) of a subscribed quote one
// price tick up.
void RaiseBook(const py::object& api, const std::string& symbol) {
  auto store = ApiOf(api)->GetEngine()->GetDataStore();
  auto node = Lumak2::FindNode<vexa::md::Instrument>(*store, symbol);
  if (!node || !node->latest) throw std::invalid_argument("no instrument record of " + symbol);
  auto record = std::make_shared<vexa::md::Instrument>(*node->latest);
  for (double* price : {&record->bid_price[0], &record->ask_price[0], &record->last_price}) {
    *price += record->PriceTick();
  }
  store->ReplaceRecord(std::move(record));
}

lumak2_testing::TestingStep step("api", [](py::module_& m) {
  m.def("engine_of", &EngineOf, "The API object's engine for the engine's testing functions.");
  m.def("instrument_node", &InstrumentNode);
  m.def("tick_quote", &TickQuote);
  m.def("raise_book", &RaiseBook);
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
