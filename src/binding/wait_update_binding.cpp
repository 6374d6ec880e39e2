// wait_update runs once per step of every strategy, so its Python-facing
// cost counts against each tick of a backtest. The general dispatcher of
// pybind11 builds an argument record, looks the argument types up by
// std::type_index and tries overloads on every call; here a METH_FASTCALL
// method reads its one optional argument straight from the vector, finds
// the C++ object through the type record looked up once, and runs the call
// under the engine turn as the other calls that step the engine do
// (engine_guard.h).
#include "binding/wait_update_binding.h"

#include <string>

#include "api/engine_turn.h"
#include "binding/fast_call.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

constexpr const char* kWaitUpdateSignature =
    "wait_update(self: lumak2.lumak2.LkApi, deadline: float = 0.0) -> bool";

constexpr const char* kWaitUpdateDoc = R"doc(等待业务数据更新.

        每次调用都会推进业务数据: 行情、账户、持仓、委托与成交在返回时都已更新为最新值.
        有数据更新时返回 True; 到达 deadline 仍无更新时返回 False.

        Args:
            deadline (float): [可选] 截止时间, 自 unix epoch(1970-01-01 00:00:00 GMT) 以来的秒数, 0 表示一直等待
    )doc";

// The type record of LkApi, looked up when the method is bound.
const py::detail::type_info* g_api_type = nullptr;

// Raises the TypeError of a call whose arguments fit no signature, as
// pybind11 words it; returns null for the caller to return.
PyObject* RaiseIncompatibleArguments() {
  PyErr_Format(PyExc_TypeError,
               "wait_update(): incompatible function arguments. The following argument types "
               "are supported:\n    1. %s",
               kWaitUpdateSignature + std::char_traits<char>::length("wait_update"));
  return nullptr;
}

// The API object behind `self`; null (with TypeError set) for an object
// whose C++ part was never built.
LkPythonApi* ApiOf(PyObject* self) {
  LkPythonApi* api = CppObjectOf<LkPythonApi>(self, g_api_type);
  if (api == nullptr) RaiseIncompatibleArguments();
  return api;
}

// The deadline argument, taken by position or by name; false (with
// TypeError set) when the arguments do not fit.
bool ReadDeadline(PyObject* const* args, Py_ssize_t positional, PyObject* names, double& deadline) {
  const Py_ssize_t named = names != nullptr ? PyTuple_GET_SIZE(names) : 0;
  if (positional + named > 1) return RaiseIncompatibleArguments(), false;
  PyObject* given = nullptr;
  if (positional == 1) {
    given = args[0];
  } else if (named == 1) {
    if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(names, 0), "deadline") != 0) {
      return RaiseIncompatibleArguments(), false;
    }
    given = args[0];
  }
  if (given == nullptr) return true;
  deadline = PyFloat_AsDouble(given);
  if (deadline == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return RaiseIncompatibleArguments(), false;
  }
  return true;
}

PyObject* WaitUpdate(PyObject* self, PyObject* const* args, Py_ssize_t positional,
                     PyObject* names) {
  double deadline = 0.0;
  if (!ReadDeadline(args, positional, names, deadline)) return nullptr;
  LkPythonApi* api = ApiOf(self);
  if (api == nullptr) return nullptr;
  return CallTranslated([&] {
    EngineTurn turn;
    return PyBool_FromLong(api->RunOnce(deadline) ? 1 : 0);
  });
}

}  // namespace

void BindWaitUpdate(LkApiClass& api_class) {
  g_api_type = py::detail::get_type_info(typeid(LkPythonApi));
  static const std::string doc = std::string(kWaitUpdateSignature) + "\n\n" + kWaitUpdateDoc;
  static PyMethodDef method = {
      "wait_update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&WaitUpdate)),
      METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
  PyObject* descriptor =
      PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(api_class.ptr()), &method);
  if (descriptor == nullptr) throw py::error_already_set();
  api_class.attr(method.ml_name) = py::reinterpret_steal<py::object>(descriptor);
}

}  // namespace Lumak2
