#include "binding/series_frame.h"

#include <cstdint>

#include "binding/fast_call.h"
#include "binding/series_arrays.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

// The frame's members, as get_dataframe sets them, and pandas' column cache.
struct Names {
  PyObject* item_cache = nullptr;
  PyObject* columns = nullptr;
};
Names names;
// SeriesFrame._column_read, kept for the life of the process.
PyObject* column_read = nullptr;

// A member of the frame's dict of type `type`, borrowed; null when it is
// missing or of another type (or on an error, which is then set).
PyObject* Member(PyObject* dict, PyObject* name, PyTypeObject* type) {
  PyObject* member = PyDict_GetItemWithError(dict, name);
  return member != nullptr && Py_IS_TYPE(member, type) ? member : nullptr;
}

// The one uint64 a memoryview of the frame shows (the window's move count,
// a column's shown count); null when `view` is not such a view, or when it
// must be written and is read-only.
uint64_t* CountIn(PyObject* view, bool written) {
  if (view == nullptr || !PyMemoryView_Check(view)) return nullptr;
  const Py_buffer* buffer = PyMemoryView_GET_BUFFER(view);
  if (buffer->len != sizeof(uint64_t) || buffer->buf == nullptr) return nullptr;
  if (written && buffer->readonly) return nullptr;
  return static_cast<uint64_t*>(buffer->buf);
}

// The cached Series of column `key` brought up to the window's moves, as a
// new reference; null without an error when the Python read must decide.
PyObject* CachedColumn(PyObject* dict, PyObject* key) {
  PyObject* cache = Member(dict, names.item_cache, &PyDict_Type);
  PyObject* columns = Member(dict, names.columns, &PyDict_Type);
  if (cache == nullptr || columns == nullptr) return nullptr;
  PyObject* series = PyDict_GetItemWithError(cache, key);
  if (series == nullptr) return nullptr;
  // (shown array, shown count, the window's move count, follow) of the column.
  PyObject* column = Member(columns, key, &PyTuple_Type);
  if (column == nullptr || PyTuple_GET_SIZE(column) != 4) return nullptr;
  uint64_t* shown = CountIn(PyTuple_GET_ITEM(column, 1), true);
  const uint64_t* moves = CountIn(PyTuple_GET_ITEM(column, 2), false);
  if (shown == nullptr || moves == nullptr) return nullptr;
  if (*shown == *moves) return Py_NewRef(series);
  if (!IsFollowWindowFunction(PyTuple_GET_ITEM(column, 3))) return nullptr;
  // Held by the cache and this reference while it follows; the column's
  // entry (its array and counts) is held as well while other code runs.
  auto held = py::reinterpret_borrow<py::object>(series);
  const auto held_column = py::reinterpret_borrow<py::object>(column);
  const uint64_t now = *moves;
  if (FollowColumn(series, PyTuple_GET_ITEM(column, 0), 2) <= 0) return nullptr;
  *shown = now;
  return held.release().ptr();
}

PyObject* FrameGetItem(PyObject* frame, PyObject* key) {
  if (PyUnicode_CheckExact(key)) {
    PyObject* dict = PyObject_GenericGetDict(frame, nullptr);
    if (dict == nullptr) return nullptr;
    PyObject* series = CachedColumn(dict, key);
    Py_DECREF(dict);
    if (series != nullptr || PyErr_Occurred()) return series;
  }
  PyObject* args[] = {frame, key};
  return PyObject_Vectorcall(column_read, args, 2, nullptr);
}

PyMethodDef getitem_def = {"__getitem__", &FrameGetItem, METH_O,
                           "A column by name, or whatever pandas gives for the key."};

}  // namespace

void InstallSeriesFrameGetItem(const py::object& series_frame) {
  if (!PyType_Check(series_frame.ptr())) throw py::type_error("SeriesFrame must be a class");
  if (column_read == nullptr) {
    names = {Interned("_item_cache"), Interned("_columns")};
    column_read = py::object(series_frame.attr("_column_read")).release().ptr();
  }
  auto* type = reinterpret_cast<PyTypeObject*>(series_frame.ptr());
  py::object getitem = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &getitem_def));
  if (!getitem) throw py::error_already_set();
  series_frame.attr("__getitem__") = getitem;
}

}  // namespace Lumak2
