#include "api/series_wrapper.h"

#include <cmath>
#include <cstdio>

#include "common/common.h"
#include "vexa/commands/request_id.h"
#include "vexa/time.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

using py::detail::npy_api;

template <typename Value>
bool Differs(Value now, Value before) {
  if constexpr (std::is_floating_point_v<Value>) {
    return !DoubleEqual(now, before);
  } else {
    return now != before;
  }
}

// Gives `array` the new base `base` (a stolen reference), dropping the old
// one. numpy sets a base only once through its API, so the field is written.
void ReplaceBase(PyObject* array, PyObject* base) {
  auto* proxy = py::detail::array_proxy(array);
  PyObject* previous = proxy->base;
  proxy->base = base;
  Py_XDECREF(previous);
}

// A capsule holding its own reference to `storage`.
template <typename Storage>
py::capsule KeeperOf(const Storage& storage) {
  return py::capsule(new Storage(storage), [](void* held) { delete static_cast<Storage*>(held); });
}

// A read-only 1-D array of `rows` elements over `data`, whose base is
// `keeper`.
template <typename Value>
py::array ColumnArray(const Value* data, std::size_t rows, const py::capsule& keeper) {
  auto& api = npy_api::get();
  Py_intptr_t shape[1] = {static_cast<Py_intptr_t>(rows)};
  PyObject* raw = api.PyArray_NewFromDescr_(
      api.PyArray_Type_, py::dtype::of<Value>().release().ptr(), 1, shape, nullptr,
      const_cast<Value*>(data), npy_api::NPY_ARRAY_ALIGNED_, nullptr);
  if (raw == nullptr) throw py::error_already_set();
  auto array = py::reinterpret_steal<py::array>(raw);
  if (api.PyArray_SetBaseObject_(raw, keeper.inc_ref().ptr()) != 0) {
    throw py::error_already_set();
  }
  return array;
}

}  // namespace

template <typename Range>
SeriesWrapper<Range>::SeriesWrapper(Range& range, int32_t data_length)
    : length(data_length), names(), arrays() {
  reader.first = 0;
  reader.last = 0;
  reader.on_move = [this] { refresh(); };
  range.add_reader(&reader);
}

template <typename Range>
SeriesWrapper<Range>::~SeriesWrapper() {
  if (reader.first != reader.last) reader.range->release(reader.first, reader.last);
  reader.range->remove_reader(&reader);
  reader.on_move = nullptr;
  refreshers.clear();
}

template <typename Range>
void SeriesWrapper<Range>::rebase() {
  using Storage = typename Range::Storage;
  // Runs inside engine steps, also while an error is being raised.
  py::gil_scoped_acquire gil;
  py::error_scope pending;
  const Storage& storage = reader.storage;
  based_on = storage.get();
  if (!storage || rebasers.empty()) return;
  try {
    const py::capsule keeper = KeeperOf(storage);
    for (auto& rebaser : rebasers) rebaser(keeper);
  } catch (py::error_already_set&) {
    // Out of memory: arrays whose base still holds other memory are kept
    // valid by the wrapper instead.
    unbased.push_back(storage);
  }
}

template <typename Range>
void SeriesWrapper<Range>::move_window(int32_t end) {
  const int32_t first = end - length;
  // The same rows: the arrays already point at them (a relocation of the
  // rows re-points them through the reader's on_move).
  if (reader.first != reader.last && first == reader.first) return;
  typename Range::Window window = reader.range->get(first, end, false, &reader.storage);
  if (reader.first != reader.last) reader.range->release(reader.first, reader.last);
  reader.window = window;
  reader.first = first;
  reader.last = end;
  refresh();
}

template <typename Range>
py::array SeriesWrapper<Range>::gen_array(py::dtype dtype, void* data) {
  auto& api = npy_api::get();
  Py_intptr_t shape[2] = {1, length};
  const int flags = data != nullptr ? npy_api::NPY_ARRAY_ALIGNED_ : 0;
  PyObject* raw = api.PyArray_NewFromDescr_(api.PyArray_Type_, dtype.release().ptr(), 2, shape,
                                            nullptr, data, flags, nullptr);
  if (raw == nullptr) throw py::error_already_set();
  auto array = py::reinterpret_steal<py::array>(raw);
  arrays.append(array);
  return array;
}

template <typename Range>
template <typename Column>
void SeriesWrapper<Range>::append_series() {
  using Value = typename Column::value_type;
  constexpr std::size_t kIndex = series_detail::RangeColumns<Range>::template Index<Column>();
  py::array array = gen_array(py::dtype::of<Value>(), std::get<kIndex>(reader.window));
  PyObject* raw = array.ptr();
  refreshers.emplace_back([this, raw] {
    py::detail::array_proxy(raw)->data = reinterpret_cast<char*>(std::get<kIndex>(reader.window));
  });
  rebasers.emplace_back([this, raw](const py::capsule& keeper) {
    const auto& storage = *reader.storage;
    py::array column = ColumnArray(std::get<kIndex>(storage.columns), storage.row_count, keeper);
    ReplaceBase(raw, column.release().ptr());
  });
  if (reader.storage) rebasers.back()(KeeperOf(reader.storage));
  names.append(Column::kName);
}

template <typename Range>
void SeriesWrapper<Range>::append_const_series(const char* name, const py::str& value) {
  py::array array = gen_array(py::dtype("O"), nullptr);
  auto** items = static_cast<PyObject**>(array.mutable_data());
  for (int32_t i = 0; i < length; ++i) {
    PyObject* previous = items[i];
    items[i] = value.inc_ref().ptr();
    Py_XDECREF(previous);
  }
  names.append(name);
}

template <typename Range>
void SeriesWrapper<Range>::append_const_series(const char* name, int32_t value) {
  py::array array = gen_array(py::dtype::of<int32_t>(), nullptr);
  std::fill_n(static_cast<int32_t*>(array.mutable_data()), length, value);
  names.append(name);
}

template class SeriesWrapper<vexa::sdb::KlineRange>;
template class SeriesWrapper<vexa::sdb::TickRange>;

namespace {

// Marks the wrapper's view callback dead; the view drops it at its next pass.
template <typename View>
void RetireCallback(View& view, const std::string& id) {
  auto& table = view.impl->update_callbacks;
  if (auto it = table.find(id); it != table.end()) it->second.first = false;
  view.update_callback_ids.erase(id);
}

// The end row the view's record shows: one past its newest row, 0 when the
// view holds no record yet.
template <typename View>
int32_t InitialEnd(View& view) {
  const auto& contents = view.GetContents();
  if (contents.empty()) return 0;
  const auto& node = contents.begin()->second;
  const auto& record = node->snap ? node->snap : node->latest;
  return record ? record->NewestId() + 1 : 0;
}

}  // namespace

KlineWrapper::KlineWrapper(vexa::sdb::KlineRange& range, std::shared_ptr<View> kline_view,
                           const std::string& symbol, int64_t duration_ns, int32_t data_length)
    : SeriesWrapper(range, data_length),
      view(std::move(kline_view)),
      symbol_text(symbol),
      callback_id(vexa::NextObjectId()) {
  move_window(InitialEnd(*view));
  newest_bar = read_newest();
  append_columns(KlineOutput{}, py::str(symbol),
                 static_cast<int32_t>(duration_ns / vexa::kNanoPerSecond));
  view->AddUpdateCallback(callback_id, [this](const View::Impl::Node& node, bool) {
    if (node && node->snap) on_view_update(node->snap->NewestId() + 1);
  });
}

KlineWrapper::~KlineWrapper() {
  RetireCallback(*view, callback_id);
  view.reset();
}

template <typename... Columns>
KlineWrapper::BarValues<Columns...> KlineWrapper::MakeBar(ColumnList<Columns...>) {
  return {};
}

KlineWrapper::Bar KlineWrapper::read_newest() const {
  return [this]<typename... Columns>(ColumnList<Columns...>) {
    return Bar{{At<Columns>(length - 1)...}};
  }(BarColumns{});
}

void KlineWrapper::on_view_update(int32_t end) {
  last_bar = newest_bar;
  move_window(end);
  newest_bar = read_newest();
}

bool KlineWrapper::field_changed(const std::string& name, int32_t index) const {
  if (index < 0 || index >= length) return false;
  return [&]<typename... Columns>(ColumnList<Columns...>) {
    bool changed = false;
    auto test = [&]<typename Column>() {
      if (name != Column::kName) return false;
      constexpr std::size_t kAt = series_detail::IndexOf<Column, Columns...>();
      changed = Differs(At<Column>(index), std::get<kAt>(last_bar.values));
      return true;
    };
    (test.template operator()<Columns>() || ...);
    return changed;
  }(BarColumns{});
}

TickWrapper::TickWrapper(vexa::sdb::TickRange& range, std::shared_ptr<View> tick_view,
                         const std::string& symbol, int32_t data_length)
    : SeriesWrapper(range, data_length),
      view(std::move(tick_view)),
      symbol_text(symbol),
      callback_id(vexa::NextObjectId()) {
  move_window(InitialEnd(*view));
  append_columns(TickOutput{}, py::str(symbol), 0);
  view->AddUpdateCallback(callback_id, [this](const View::Impl::Node& node, bool) {
    if (node && node->snap) on_view_update(node->snap->NewestId() + 1);
  });
}

TickWrapper::~TickWrapper() {
  RetireCallback(*view, callback_id);
  view.reset();
}

}  // namespace Lumak2
