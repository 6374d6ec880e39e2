#include "binding/live_column.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <vector>

#include "binding/fast_call.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

// What the members fall back on, made by InstallLiveColumnMembers and kept
// for the life of the process.
struct Pieces {
  // The getter of the class's Python `iat` (pandas' indexer, its writes
  // watched) and pandas.Series.to_numpy.
  PyObject* pandas_iat = nullptr;
  PyObject* pandas_to_numpy = nullptr;
  PyTypeObject* column_at = nullptr;
};
Pieces pieces;

// `series.iat`: holds its Series.
struct ColumnAt {
  PyObject_HEAD PyObject* series;
};

ColumnAt* AsColumnAt(PyObject* self) {
  return reinterpret_cast<ColumnAt*>(self);
}

// The accessor's Series; null with an error set while a write through the
// accessor runs (the accessor used from inside that write).
PyObject* SeriesOf(PyObject* self) {
  PyObject* series = AsColumnAt(self)->series;
  if (series == nullptr) PyErr_SetString(PyExc_RuntimeError, "iat is in use by a write");
  return series;
}

PyObject* PandasAt(PyObject* self) {
  PyObject* series = SeriesOf(self);
  return series != nullptr ? PyObject_CallOneArg(pieces.pandas_iat, series) : nullptr;
}

PyObject* ColumnAtGet(PyObject* self, PyObject* key) {
  if (PyLong_CheckExact(key)) {
    PyObject* series = SeriesOf(self);
    if (series == nullptr) return nullptr;
    PyObject* values = NumpyValuesOf(series);
    if (values == nullptr) return nullptr;
    if (values != Py_None) {
      PyObject* item = PyObject_GetItem(values, key);
      Py_DECREF(values);
      return item;
    }
    Py_DECREF(values);
  }
  PyObject* at = PandasAt(self);
  if (at == nullptr) return nullptr;
  PyObject* item = PyObject_GetItem(at, key);
  Py_DECREF(at);
  return item;
}

int ColumnAtSet(PyObject* self, PyObject* key, PyObject* value) {
  PyObject* at = PandasAt(self);
  if (at == nullptr) return -1;
  // pandas' indexer holds the Series while it writes (as its `obj`); this
  // accessor lets go of its own reference meanwhile, so that the Series is
  // held as by pandas' own `iat` (pandas tells a chained assignment by the
  // count).
  static PyObject* const obj_name = Interned("obj");
  PyObject* held = PyObject_GetAttr(at, obj_name);
  if (held == nullptr) {
    Py_DECREF(at);
    return -1;
  }
  PyObject* series = AsColumnAt(self)->series;
  const bool lent = held == series;
  Py_DECREF(held);
  if (lent) {
    AsColumnAt(self)->series = nullptr;
    Py_DECREF(series);  // `at` holds it until it goes
  }
  const int result =
      value != nullptr ? PyObject_SetItem(at, key, value) : PyObject_DelItem(at, key);
  if (lent) AsColumnAt(self)->series = Py_NewRef(series);
  Py_DECREF(at);
  return result;
}

int ColumnAtTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(AsColumnAt(self)->series);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int ColumnAtClear(PyObject* self) {
  Py_CLEAR(AsColumnAt(self)->series);
  return 0;
}

void ColumnAtDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  ColumnAtClear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot column_at_slots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(&ColumnAtGet)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&ColumnAtSet)},
    {Py_tp_traverse, reinterpret_cast<void*>(&ColumnAtTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&ColumnAtClear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&ColumnAtDealloc)},
    {0, nullptr},
};

PyType_Spec column_at_spec = {
    "lumak2._df.ColumnAt", sizeof(ColumnAt), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, column_at_slots};

PyObject* LiveIat(PyObject* series, void*) {
  ColumnAt* at = PyObject_GC_New(ColumnAt, pieces.column_at);
  if (at == nullptr) return nullptr;
  at->series = Py_NewRef(series);
  PyObject_GC_Track(at);
  return reinterpret_cast<PyObject*>(at);
}

PyObject* LiveToNumpy(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* keywords) {
  const Py_ssize_t keyword_count = keywords != nullptr ? PyTuple_GET_SIZE(keywords) : 0;
  if (count == 0 && keyword_count == 0) {
    PyObject* values = NumpyValuesOf(self);
    if (values == nullptr) return nullptr;
    // Of read-only values, a read-only view: the array of the moment of the
    // call, whose shape or strides the caller may change without changing
    // the Series (as pandas gives under copy-on-write).
    if (values != Py_None &&
        (py::detail::array_proxy(values)->flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) == 0) {
      PyObject* view = py::detail::npy_api::get().PyArray_View_(values, nullptr, nullptr);
      Py_DECREF(values);
      return view;
    }
    Py_DECREF(values);
  }
  // pandas.Series.to_numpy(self, *args, **kwargs)
  std::vector<PyObject*> call(static_cast<size_t>(1 + count + keyword_count));
  call[0] = self;
  std::copy_n(args, count + keyword_count, call.begin() + 1);
  return PyObject_Vectorcall(pieces.pandas_to_numpy, call.data(), 1 + count, keywords);
}

PyGetSetDef iat_def = {"iat", &LiveIat, nullptr,
                       "Element access by integer position, as pandas.Series.iat.", nullptr};
PyMethodDef to_numpy_def = {
    "to_numpy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&LiveToNumpy)),
    METH_FASTCALL | METH_KEYWORDS, "The values as a numpy array, as pandas.Series.to_numpy."};

}  // namespace

PyObject* NumpyValuesOf(PyObject* series) {
  static PyObject* const mgr_name = Interned("_mgr");
  static PyObject* const blocks_name = Interned("blocks");
  // Block.values, a property of pandas' extension type.
  static GetSetRead block_values("values");
  // Straight from the instance: a Series' __getattr__ hook (pandas' column
  // access by attribute) has nothing to add for "_mgr".
  PyObject* manager = PyObject_GenericGetAttr(series, mgr_name);
  if (manager == nullptr) return nullptr;
  PyObject* blocks = PyObject_GetAttr(manager, blocks_name);
  Py_DECREF(manager);
  if (blocks == nullptr) return nullptr;
  PyObject* block = PySequence_GetItem(blocks, 0);
  Py_DECREF(blocks);
  if (block == nullptr) return nullptr;
  PyObject* values = block_values(block);
  Py_DECREF(block);
  if (values == nullptr || Py_TYPE(values) == py::detail::npy_api::get().PyArray_Type_) {
    return values;
  }
  Py_DECREF(values);
  return Py_NewRef(Py_None);
}

void InstallLiveColumnMembers(const py::object& live_column) {
  if (!PyType_Check(live_column.ptr())) throw py::type_error("LiveColumn must be a class");
  auto* type = reinterpret_cast<PyTypeObject*>(live_column.ptr());
  if (pieces.column_at == nullptr) {
    const py::object series = py::module_::import("pandas").attr("Series");
    // The class's own `iat` (one whose writes take the Series out of its
    // frame's cache), replaced below.
    pieces.pandas_iat = py::object(live_column.attr("iat").attr("fget")).release().ptr();
    pieces.pandas_to_numpy = py::object(series.attr("to_numpy")).release().ptr();
    PyObject* column_at = PyType_FromSpec(&column_at_spec);
    if (column_at == nullptr) throw py::error_already_set();
    pieces.column_at = reinterpret_cast<PyTypeObject*>(column_at);
  }
  py::object iat = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &iat_def));
  py::object to_numpy = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &to_numpy_def));
  if (!iat || !to_numpy) throw py::error_already_set();
  live_column.attr("iat") = iat;
  live_column.attr("to_numpy") = to_numpy;
}

}  // namespace Lumak2
