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
  PyObject* window_moves = nullptr;
  PyObject* cache_moves = nullptr;
  PyObject* window_arrays = nullptr;
  PyObject* follow_window = nullptr;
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

// The window's move count, or false when `view` is not the counter.
bool MoveCount(PyObject* view, uint64_t* count) {
  if (view == nullptr) return false;
  const Py_buffer* buffer = PyMemoryView_GET_BUFFER(view);
  if (buffer->len != sizeof(uint64_t) || buffer->buf == nullptr) return false;
  *count = *static_cast<const uint64_t*>(buffer->buf);
  return true;
}

// The cached Series of column `key` brought up to the window's moves, as a
// new reference; null without an error when the Python read must decide.
PyObject* CachedColumn(PyObject* dict, PyObject* key) {
  PyObject* cache = Member(dict, names.item_cache, &PyDict_Type);
  PyObject* cache_moves = Member(dict, names.cache_moves, &PyDict_Type);
  uint64_t moves = 0;
  if (cache == nullptr || cache_moves == nullptr ||
      !MoveCount(Member(dict, names.window_moves, &PyMemoryView_Type), &moves)) {
    return nullptr;
  }
  PyObject* series = PyDict_GetItemWithError(cache, key);
  if (series == nullptr) return nullptr;
  PyObject* shown = Member(cache_moves, key, &PyLong_Type);
  if (shown != nullptr) {
    const unsigned long long shown_moves = PyLong_AsUnsignedLongLong(shown);
    // A count that is no move count is left to the Python read.
    if (shown_moves == static_cast<unsigned long long>(-1) && PyErr_Occurred())
      PyErr_Clear();
    else if (shown_moves == moves)
      return Py_NewRef(series);
  }
  if (PyErr_Occurred()) return nullptr;
  PyObject* follow = PyDict_GetItemWithError(dict, names.follow_window);
  PyObject* arrays = Member(dict, names.window_arrays, &PyDict_Type);
  if (follow == nullptr || !IsFollowWindowFunction(follow) || arrays == nullptr) return nullptr;
  PyObject* window = PyDict_GetItemWithError(arrays, key);
  if (window == nullptr) return nullptr;
  // Held by the cache and this reference while it follows; what the frame's
  // dicts lend is held as well while other code runs.
  auto held = py::reinterpret_borrow<py::object>(series);
  const auto held_window = py::reinterpret_borrow<py::object>(window);
  const auto held_moves = py::reinterpret_borrow<py::object>(cache_moves);
  if (FollowColumn(series, window, 2) <= 0) return nullptr;
  PyObject* count = PyLong_FromUnsignedLongLong(moves);
  if (count == nullptr) return nullptr;
  const int stored = PyDict_SetItem(cache_moves, key, count);
  Py_DECREF(count);
  return stored < 0 ? nullptr : held.release().ptr();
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
    names = {Interned("_item_cache"), Interned("_window_moves"), Interned("_cache_moves"),
             Interned("_window_arrays"), Interned("_follow_window")};
    column_read = py::object(series_frame.attr("_column_read")).release().ptr();
  }
  auto* type = reinterpret_cast<PyTypeObject*>(series_frame.ptr());
  py::object getitem = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &getitem_def));
  if (!getitem) throw py::error_already_set();
  series_frame.attr("__getitem__") = getitem;
}

}  // namespace Lumak2
