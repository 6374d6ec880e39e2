// The API object's subscription record for Python tests.
#include <pybind11/stl.h>

#include "api/subscribed_instrument.h"
#include "testing/registry.h"

namespace py = pybind11;

namespace {

lumak2_testing::TestingStep step("api", [](py::module_& m) {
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
