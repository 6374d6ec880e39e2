#include "binding/series_frame.h"

#include <cstdint>

#include "binding/fast_call.h"
#include "binding/live_column.h"
#include "binding/series_arrays.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

// The frame's members, as get_dataframe sets them: the column cache and the
// column entries.
struct Names {
  PyObject* live = nullptr;
  PyObject* columns = nullptr;
};
Names names;
// LiveFrame._column_read, kept for the life of the process.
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

// What `follow` does for a cached column Series held `holders` times (by the
// cache and its caller): 1 when it followed, 0 when someone else holds the
// Series or its values (or `window` is None), -1 with a Python error set.
int FollowColumn(PyObject* series, PyObject* window, Py_ssize_t holders) {
  if (window == Py_None || Py_REFCNT(series) != holders) return 0;
  if (!py::detail::npy_api::get().PyArray_Check_(window)) {
    PyErr_SetString(PyExc_TypeError, "follow(series, window): the window is a numpy array");
    return -1;
  }
  PyObject* values = NumpyValuesOf(series);
  if (values == nullptr) return -1;
  // The block and this variable hold the values, which must be the view
  // the frame made (a copy from a write is the user's).
  auto view = py::reinterpret_steal<py::object>(values);
  if (values == Py_None || Py_REFCNT(values) != 2 || !IsWindowView(values, window)) return 0;
  PyObject* done = CallTranslated([&] {
    FollowWindow(py::reinterpret_borrow<py::array>(values),
                 py::reinterpret_borrow<py::array>(window));
    return Py_NewRef(Py_True);
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 1;
}

// follow(series, window): FollowColumn for a Series the frame passes from a
// variable of its own: the cache, that variable and the call's argument
// hold it then.
PyObject* CallFollowWindow(PyObject*, PyObject* const* args, Py_ssize_t count) {
  if (count != 2) {
    PyErr_SetString(PyExc_TypeError, "follow(series, window) takes two arguments");
    return nullptr;
  }
  const int followed = FollowColumn(args[0], args[1], 3);
  return followed < 0 ? nullptr : Py_NewRef(followed ? Py_True : Py_False);
}

PyMethodDef follow_method = {
    "follow", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&CallFollowWindow)),
    METH_FASTCALL, nullptr};

bool IsFollowWindowFunction(PyObject* function) {
  return PyCFunction_Check(function) &&
         reinterpret_cast<PyCFunctionObject*>(function)->m_ml == &follow_method;
}

// The cached Series of column `key` brought up to the window's moves, as a
// new reference; null without an error when the Python read must decide.
PyObject* CachedColumn(PyObject* dict, PyObject* key) {
  PyObject* cache = Member(dict, names.live, &PyDict_Type);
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
  // A count above the window's marks a Series never brought up or changed
  // by the user: the Python read replaces it.
  if (*shown > *moves || !IsFollowWindowFunction(PyTuple_GET_ITEM(column, 3))) return nullptr;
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

void InstallSeriesFrameGetItem(const py::object& series_frame) {
  if (!PyType_Check(series_frame.ptr())) throw py::type_error("LiveFrame must be a class");
  names = {Interned("_live"), Interned("_columns")};
  column_read = py::object(series_frame.attr("_column_read")).release().ptr();
  auto* type = reinterpret_cast<PyTypeObject*>(series_frame.ptr());
  py::object getitem = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &getitem_def));
  if (!getitem) throw py::error_already_set();
  series_frame.attr("__getitem__") = getitem;
}

}  // namespace

void InstallFrameFastPath(const py::module_& frames) {
  static const bool installed = [&frames] {
    if (!py::bool_(frames.attr("fast_path"))) return false;
    InstallLiveColumnMembers(frames.attr("LiveColumn"));
    InstallSeriesFrameGetItem(frames.attr("LiveFrame"));
    return true;
  }();
  (void)installed;
}

py::object FollowWindowFunction() {
  PyObject* function = PyCFunction_New(&follow_method, nullptr);
  if (function == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(function);
}

}  // namespace Lumak2
