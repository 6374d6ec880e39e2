// The K-line and tick series for Python tests: rows and chart records
// written as the market-data service would write them, and the API object's
// series caches. Everything is reached through the LkApi object that lumak2
// hands over.
#include <pybind11/stl.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "api/api_impl.h"
#include "binding/series_arrays.h"
#include "testing/registry.h"
#include "vexa/engine/lkapi.h"
#include "vexa/store/record_store.h"
#include "vexa/store/series_columns.h"

namespace py = pybind11;

namespace {

using Lumak2::LkPythonApi;

std::shared_ptr<LkPythonApi> ApiOf(const py::object& api) {
  return api.cast<std::shared_ptr<LkPythonApi>>();
}

// Sets the columns of `row` named in `values` (unnamed ones keep their
// contents; "id" defaults to the row). The row's block stays pinned so that
// it outlives the call, as the service keeps what it wrote.
template <typename GC, typename... Columns>
void WriteRow(vexa::sdb::VectorRange<GC, Columns...>& range, int32_t row, const py::dict& values) {
  const int32_t block_first = vexa::sdb::BlockOf(row) * vexa::sdb::kBlockRows;
  range.pin(block_first, block_first + vexa::sdb::kBlockRows);
  auto window = range.locate(row);
  std::size_t used = 0;
  auto put = [&]<typename Column>(typename Column::value_type* element) {
    using Value = typename Column::value_type;
    if (values.contains(Column::kName)) {
      *element = values[Column::kName].template cast<Value>();
      ++used;
    } else if constexpr (std::is_same_v<Column, vexa::md::id>) {
      *element = row;
    }
  };
  std::apply([&](auto*... element) { (put.template operator()<Columns>(element), ...); }, window);
  if (used != values.size()) throw std::invalid_argument("values name an unknown column");
}

void WriteSeriesRow(const py::object& api, const std::string& symbol, int64_t duration_ns,
                    int32_t row, const py::dict& values) {
  auto engine = ApiOf(api)->GetEngine();
  if (duration_ns == 0) {
    WriteRow(engine->GetTickSeriesTable()->Get(symbol), row, values);
  } else {
    WriteRow(engine->GetKlineSeriesTable()->Get(symbol, duration_ns), row, values);
  }
}

// Applies the series' chart record with `last_id` as its newest row; the
// next engine step runs the wrappers' callbacks.
void PublishSeries(const py::object& api, const std::string& symbol, int64_t duration_ns,
                   int32_t last_id) {
  auto store = ApiOf(api)->GetEngine()->GetDataStore();
  if (duration_ns == 0) {
    auto info = std::make_shared<vexa::md::TickInfo>();
    info->symbol = symbol;
    info->last_id = last_id;
    store->ReplaceRecord(std::move(info));
  } else {
    auto info = std::make_shared<vexa::md::KlineInfo>();
    info->symbol = symbol;
    info->duration = duration_ns;
    info->last_id = last_id;
    store->ReplaceRecord(std::move(info));
  }
}

template <typename Wrapper>
py::dict WrapperState(const Wrapper& wrapper) {
  py::dict state;
  state["length"] = wrapper.GetLength();
  state["first"] = wrapper.first();
  state["end"] = wrapper.end();
  state["view"] = reinterpret_cast<uintptr_t>(wrapper.GetView()->impl.get());
  state["readers"] = wrapper.GetRange().readers.size();
  return state;
}

// The API object's series caches: views by series, wrappers by series and
// length, keyed (symbol, duration in ns); ticks have duration 0.
py::dict SeriesState(const py::object& api_object) {
  auto api = ApiOf(api_object);
  py::dict views;
  py::dict wrappers;
  for (const auto& [symbol, by_duration] : api->GetKlineViews()) {
    for (const auto& [duration, view] : by_duration) {
      views[py::make_tuple(symbol, duration)] = reinterpret_cast<uintptr_t>(view->impl.get());
    }
  }
  for (const auto& [symbol, view] : api->GetTickViews()) {
    views[py::make_tuple(symbol, 0)] = reinterpret_cast<uintptr_t>(view->impl.get());
  }
  for (const auto& [symbol, by_duration] : api->GetKlineWrappers()) {
    for (const auto& [duration, by_length] : by_duration) {
      for (const auto& [length, wrapper] : by_length) {
        wrappers[py::make_tuple(symbol, duration, length)] = WrapperState(wrapper);
      }
    }
  }
  for (const auto& [symbol, by_length] : api->GetTickWrappers()) {
    for (const auto& [length, wrapper] : by_length) {
      wrappers[py::make_tuple(symbol, 0, length)] = WrapperState(wrapper);
    }
  }
  py::dict state;
  state["views"] = views;
  state["wrappers"] = wrappers;
  return state;
}

// KlineWrapper::field_changed of the widest wrapper of a K-line series.
bool FieldChanged(const py::object& api, const std::string& symbol, int64_t duration_ns,
                  const std::string& name, int32_t index) {
  const auto* wrapper = ApiOf(api)->FindKlineWrapper(symbol, duration_ns);
  if (wrapper == nullptr) throw std::invalid_argument("no K-line wrapper of " + symbol);
  return wrapper->field_changed(name, index);
}

// The rows of column memory the tick series hold (their clusters, and the
// retired ones awaiting collection, each storage once) and the rows of the
// spares their collector keeps for every series.
py::dict TickColumnRows(const py::object& api) {
  auto& table = *ApiOf(api)->GetEngine()->GetTickSeriesTable();
  std::set<const void*> seen;
  std::size_t held = 0;
  auto count = [&](const auto& storage) {
    if (storage && seen.insert(storage.get()).second) held += storage->row_count;
  };
  for (const auto& [symbol, range] : table.ranges) {
    for (const auto& cluster : range.clusters) count(cluster.storage);
    for (const auto& retired : range.pending) count(retired);
  }
  std::size_t spare = 0;
  for (const auto& kept : table.collector->spares) spare += kept.rows;
  py::dict rows;
  rows["held"] = held;
  rows["spares"] = spare;
  return rows;
}

// A K-line wrapper made outside the API object's caches, over the engine's
// column set and a view of its own, and sent no chart command: it shows the
// window before any data arrived. Drop it before its API object closes.
struct LooseKlineWrapper {
  std::shared_ptr<Lumak2::KlineWrapper::View> view;
  std::unique_ptr<Lumak2::KlineWrapper> wrapper;
};

LooseKlineWrapper MakeKlineWrapper(const py::object& api, const std::string& symbol,
                                   int64_t duration_ns, int32_t length) {
  auto engine = ApiOf(api)->GetEngine();
  LooseKlineWrapper made;
  made.view = engine->GetDataStore()->readers.front()->CreateView<vexa::md::KlineInfo>(
      [symbol, duration_ns](const std::shared_ptr<const vexa::md::KlineInfo>& record) {
        return record->symbol == symbol && record->duration == duration_ns;
      });
  made.wrapper = std::make_unique<Lumak2::KlineWrapper>(
      engine->GetKlineSeriesTable()->Get(symbol, duration_ns), made.view, symbol, duration_ns,
      length);
  return made;
}

lumak2_testing::TestingStep step("series", [](py::module_& m) {
  py::class_<LooseKlineWrapper>(m, "LooseKlineWrapper", py::module_local())
      .def_property_readonly(
          "names",
          [](const LooseKlineWrapper& w) { return Lumak2::ShowSeries(*w.wrapper).GetNames(); })
      .def_property_readonly(
          "arrays",
          [](const LooseKlineWrapper& w) { return Lumak2::ShowSeries(*w.wrapper).GetArrays(); })
      .def_property_readonly(
          "moves",
          [](const LooseKlineWrapper& w) { return Lumak2::ShowSeries(*w.wrapper).GetMoves(); })
      .def_property_readonly("length",
                             [](const LooseKlineWrapper& w) { return w.wrapper->GetLength(); })
      .def_property_readonly("first", [](const LooseKlineWrapper& w) { return w.wrapper->first(); })
      .def_property_readonly("readers", [](const LooseKlineWrapper& w) {
        return w.wrapper->GetRange().readers.size();
      });
  m.def("make_kline_wrapper", &MakeKlineWrapper, py::arg("api"), py::arg("symbol"),
        py::arg("duration_ns"), py::arg("length"));
  m.def("write_series_row", &WriteSeriesRow, py::arg("api"), py::arg("symbol"),
        py::arg("duration_ns"), py::arg("row"), py::arg("values"));
  m.def("publish_series", &PublishSeries, py::arg("api"), py::arg("symbol"), py::arg("duration_ns"),
        py::arg("last_id"));
  m.def("series_state", &SeriesState);
  m.def("tick_column_rows", &TickColumnRows, py::arg("api"));
  m.def("field_changed", &FieldChanged, py::arg("api"), py::arg("symbol"), py::arg("duration_ns"),
        py::arg("name"), py::arg("index"));
});

}  // namespace
