#include "binding/series_arrays.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "binding/fast_call.h"
#include "vexa/base/time.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

using py::detail::npy_api;

// Constant output columns: the requested symbol (the same str object in
// every element) and the duration in seconds.
struct SymbolColumn {
  static constexpr const char* kName = "symbol";
};
struct DurationColumn {
  static constexpr const char* kName = "duration";
};

// Output columns of a K-line and a tick DataFrame: the time, the constant
// columns, the row id, then the stored values in their order.
using KlineOutput = vexa::sdb::KlineValueColumns::Into<ColumnList, vexa::md::datetime, SymbolColumn,
                                                       DurationColumn, vexa::md::id>;
using TickOutput = vexa::sdb::TickValueColumns::Into<ColumnList, vexa::md::datetime, SymbolColumn,
                                                     DurationColumn, vexa::md::id>;

// Gives `array` the new base `base` (a stolen reference), dropping the old
// one. numpy sets a base only once through its API, so the field is written.
void ReplaceBase(PyObject* array, PyObject* base) {
  auto* proxy = py::detail::array_proxy(array);
  PyObject* previous = proxy->base;
  proxy->base = base;
  Py_XDECREF(previous);
}

// A capsule owning `memory`: it frees it when the last array over it dies.
template <typename Memory>
py::capsule KeeperOwning(std::unique_ptr<Memory> memory) {
  py::capsule keeper(memory.get(), ColumnMemoryName(), [](PyObject* capsule) {
    delete static_cast<Memory*>(PyCapsule_GetPointer(capsule, ColumnMemoryName()));
  });
  (void)memory.release();
  return keeper;
}

// A capsule holding its own reference to `storage`.
template <typename Storage>
py::capsule KeeperOf(const Storage& storage) {
  return KeeperOwning(std::make_unique<Storage>(storage));
}

// The memory of a constant column of objects: `rows` references to one
// object, dropped with the memory (numpy drops none, as its arrays over it
// do not own it).
class ConstantObjects {
 public:
  ConstantObjects(int32_t rows, const py::object& value)
      : items(static_cast<std::size_t>(rows), value.ptr()) {
    for (PyObject* item : items) Py_INCREF(item);
  }
  ConstantObjects(const ConstantObjects&) = delete;
  ConstantObjects& operator=(const ConstantObjects&) = delete;
  ~ConstantObjects() {
    for (PyObject* item : items) Py_DECREF(item);
  }
  PyObject** data() { return items.data(); }

 private:
  std::vector<PyObject*> items;
};

// Flags of an array that is not a view of memory it may neither free nor
// write.
constexpr int kOwnedOrWriteable = npy_api::NPY_ARRAY_OWNDATA_ | npy_api::NPY_ARRAY_WRITEABLE_;

bool IsReadOnlyView(const PyObject* array) {
  return Py_TYPE(array) == npy_api::get().PyArray_Type_ &&
         (py::detail::array_proxy(array)->flags & kOwnedOrWriteable) == 0;
}

// A read-only 1-D array of `rows` elements of `dtype` over `data`, whose
// base is `keeper`.
py::array ColumnArray(py::dtype dtype, const void* data, std::size_t rows,
                      const py::capsule& keeper) {
  auto& api = npy_api::get();
  Py_intptr_t shape[1] = {static_cast<Py_intptr_t>(rows)};
  PyObject* raw =
      api.PyArray_NewFromDescr_(api.PyArray_Type_, dtype.release().ptr(), 1, shape, nullptr,
                                const_cast<void*>(data), npy_api::NPY_ARRAY_ALIGNED_, nullptr);
  if (raw == nullptr) throw py::error_already_set();
  auto array = py::reinterpret_steal<py::array>(raw);
  if (api.PyArray_SetBaseObject_(raw, keeper.inc_ref().ptr()) != 0) {
    throw py::error_already_set();
  }
  return array;
}

template <typename Value>
py::array ColumnArray(const Value* data, std::size_t rows, const py::capsule& keeper) {
  return ColumnArray(py::dtype::of<Value>(), data, rows, keeper);
}

template <typename Range>
class SeriesArrays final : public ShownSeries {
 public:
  using Reader = typename Range::Reader;

  // The arrays of the output columns `List` over `reader`'s window.
  template <typename... Columns>
  SeriesArrays(const Reader& window_reader, int32_t data_length, ColumnList<Columns...>,
               const py::str& symbol, int32_t duration_seconds)
      : reader(window_reader), length(data_length) {
    moves = py::array_t<uint64_t>(1);
    move_count = static_cast<uint64_t*>(moves.mutable_data());
    *move_count = 0;
    (append_output<Columns>(symbol, duration_seconds), ...);
    based_on = reader.storage.get();
    shown_window = reader.window;
  }

  void Refresh() override {
    // A collection re-points every reader, also those whose rows stayed.
    if (reader.window == shown_window && reader.storage.get() == based_on) return;
    if (reader.storage.get() != based_on) rebase();
    shown_window = reader.window;
    const auto columns = std::apply(
        [](auto*... column) {
          return std::array<char*, Range::kColumnCount>{reinterpret_cast<char*>(column)...};
        },
        shown_window);
    for (const StoredArray& stored : stored_arrays) {
      py::detail::array_proxy(stored.array)->data = columns[stored.column];
    }
    ++*move_count;
  }

 private:
  template <typename Column>
  void append_output(const py::str& symbol, int32_t duration_seconds) {
    if constexpr (std::is_same_v<Column, SymbolColumn>) {
      append_const_series(Column::kName, symbol);
    } else if constexpr (std::is_same_v<Column, DurationColumn>) {
      append_const_series(Column::kName, duration_seconds);
    } else {
      append_series<Column>();
    }
  }

  // The (1, length) array of `dtype` over `data`, not writeable and not
  // owning it; with `data` null numpy allocates and owns the memory.
  py::array gen_array(py::dtype dtype, void* data) {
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

  // A stored column: an array over the reader's pointer of `Column`.
  template <typename Column>
  void append_series() {
    using Value = typename Column::value_type;
    constexpr std::size_t kIndex = series_detail::RangeColumns<Range>::template Index<Column>();
    py::array array = gen_array(py::dtype::of<Value>(), std::get<kIndex>(reader.window));
    PyObject* raw = array.ptr();
    stored_arrays.push_back({raw, kIndex});
    rebasers.emplace_back([this, raw](const py::capsule& keeper) {
      const auto& storage = *reader.storage;
      py::array column = ColumnArray(std::get<kIndex>(storage.columns), storage.row_count, keeper);
      ReplaceBase(raw, column.release().ptr());
    });
    if (reader.storage) rebasers.back()(KeeperOf(reader.storage));
    names.append(Column::kName);
  }

  // A constant column: `value` in every element, in memory that a capsule
  // owns, under a 1-D array over it, as a stored column's: numpy may then
  // neither write it nor make any of its arrays writeable.
  void append_const_series(const char* name, const py::str& value) {
    auto memory = std::make_unique<ConstantObjects>(length, value);
    PyObject** items = memory->data();
    append_constant(name, py::dtype("O"), items, KeeperOwning(std::move(memory)));
  }

  void append_const_series(const char* name, int32_t value) {
    auto memory = std::make_unique<std::vector<int32_t>>(static_cast<std::size_t>(length), value);
    int32_t* items = memory->data();
    append_constant(name, py::dtype::of<int32_t>(), items, KeeperOwning(std::move(memory)));
  }

  void append_constant(const char* name, const py::dtype& dtype, void* data,
                       const py::capsule& keeper) {
    py::array array = gen_array(dtype, data);
    ReplaceBase(array.ptr(),
                ColumnArray(dtype, data, static_cast<std::size_t>(length), keeper).release().ptr());
    names.append(name);
  }

  // Makes the stored arrays' bases hold the reader's storage.
  void rebase() {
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
      // valid by this object instead.
      unbased.push_back(storage);
    }
  }

  const Reader& reader;
  int32_t length;
  uint64_t* move_count = nullptr;
  // A stored column's array (held by `arrays`) and the position of its
  // column in the reader's window.
  struct StoredArray {
    PyObject* array;
    std::size_t column;
  };
  std::vector<StoredArray> stored_arrays;
  // The window the stored arrays point into.
  typename Range::Window shown_window{};
  // One per stored column: gives its array as base a column array over the
  // reader's storage, kept alive by the given capsule.
  std::vector<std::function<void(const py::capsule&)>> rebasers;
  // The storage the arrays' bases hold.
  const void* based_on = nullptr;
  // Storages whose bases could not be made (out of memory): kept until the
  // wrapper dies, so that the arrays never point into freed memory.
  std::vector<typename Range::Storage> unbased;
};

template <typename Wrapper, typename Output>
ShownSeries& Show(Wrapper& wrapper, Output output, int32_t duration_seconds) {
  // Read on the Python thread before any capsule is made: engine steps make
  // capsules later, when the window lands in other memory.
  ColumnMemoryName();
  using Arrays = SeriesArrays<std::remove_cvref_t<decltype(wrapper.GetRange())>>;
  if (wrapper.GetArrays() == nullptr) {
    wrapper.SetArrays(std::make_unique<Arrays>(wrapper.GetReader(), wrapper.GetLength(), output,
                                               py::str(wrapper.GetSymbol()), duration_seconds));
  }
  return *static_cast<Arrays*>(wrapper.GetArrays());
}

}  // namespace

const char* ColumnMemoryName() {
  // Never freed: every capsule points at it, also one that a static
  // destructor or the interpreter's last collection frees.
  static const std::string* const name = new std::string(
      py::module_::import("lumak2._df").attr("ENGINE_MEMORY_CAPSULE").cast<std::string>());
  return name->c_str();
}

bool IsWindowView(PyObject* view, PyObject* window) {
  auto& api = npy_api::get();
  if (!IsReadOnlyView(view) || !api.PyArray_Check_(window)) return false;
  const auto* follower = py::detail::array_proxy(view);
  const auto* shown = py::detail::array_proxy(window);
  if (follower->nd != 1 || shown->nd != 2 || follower->dimensions[0] != shown->dimensions[1] ||
      !api.PyArray_EquivTypes_(follower->descr, shown->descr) ||
      (follower->flags & npy_api::NPY_ARRAY_C_CONTIGUOUS_) == 0) {
    return false;
  }
  // A view of the window itself (before its rows had memory), or of a
  // column array over the series memory.
  const PyObject* base = follower->base;
  if (base == window) return true;
  if (base == nullptr || !IsReadOnlyView(base)) return false;
  PyObject* memory = py::detail::array_proxy(base)->base;
  return memory != nullptr && PyCapsule_IsValid(memory, ColumnMemoryName()) != 0;
}

void FollowWindow(const py::array& view, const py::array& window) {
  if (!IsWindowView(view.ptr(), window.ptr())) {
    throw py::value_error("view is not a read-only view of the window's kind");
  }
  auto* shown = py::detail::array_proxy(window.ptr());
  auto* follower = py::detail::array_proxy(view.ptr());
  follower->data = shown->data;
  if (shown->base != nullptr && shown->base != follower->base) {
    ReplaceBase(view.ptr(), py::handle(shown->base).inc_ref().ptr());
  }
}

ShownSeries& ShowSeries(KlineWrapper& wrapper) {
  return Show(wrapper, KlineOutput{},
              static_cast<int32_t>(wrapper.GetDurationNs() / vexa::kNanoPerSecond));
}

ShownSeries& ShowSeries(TickWrapper& wrapper) {
  return Show(wrapper, TickOutput{}, 0);
}

}  // namespace Lumak2
