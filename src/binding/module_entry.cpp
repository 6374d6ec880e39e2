// The extension's entry point: checks the interpreter, creates the module and
// runs the module definition, translating its failures into ImportError.
#include <pybind11/pybind11.h>

#include <exception>

#include "binding/module_def.h"
#include "binding/python_version.h"

namespace py = pybind11;

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_lumak2() {
  const char* version = Py_GetVersion();
  if (!Lumak2::IsSupportedPythonVersion(version)) {
    PyErr_SetString(PyExc_ImportError, Lumak2::PythonVersionMismatchText(version).c_str());
    return nullptr;
  }
  py::detail::get_internals();
  auto* def = &Lumak2::pybind11_module_def_lumak2;
  py::module_ m;
  try {
    m = py::module_::create_extension_module("lumak2", nullptr, def);
    Lumak2::pybind11_init_lumak2(m);
    return m.release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    py::raise_from(PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return nullptr;
}
