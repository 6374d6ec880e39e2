// Plain CPython entry points (METH_FASTCALL functions and methods) for the
// few calls made once per engine step, where the general pybind11
// dispatcher's per-call work shows. Errors leave them as from a function
// bound the usual way: through pybind11's exception translators.
#pragma once

#include <pybind11/pybind11.h>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace Lumak2 {

// The C++ object behind `self`, a Python object of the class registered
// with `type` or of a subclass of it; null when it is neither or its C++
// part was never built (no Python error set). An instance of the class
// itself takes the direct way, a subclass the general cast.
template <typename T>
T* CppObjectOf(PyObject* self, const pybind11::detail::type_info* type) {
  if (Py_TYPE(self) == type->type) {
    return static_cast<T*>(reinterpret_cast<pybind11::detail::instance*>(self)
                               ->get_value_and_holder(type, false)
                               .value_ptr());
  }
  pybind11::detail::type_caster_generic caster(type);
  return caster.load(self, false) ? static_cast<T*>(caster.value) : nullptr;
}

// An interned name for attribute and dict lookups of the plain CPython
// paths, kept for the life of the process.
inline PyObject* Interned(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (name == nullptr) throw pybind11::error_already_set();
  return name;
}

// Runs `body` (returning a new reference, or null with a Python error set)
// and turns a C++ exception it raises into the Python error the pybind11
// dispatcher would set; null then.
template <typename Body>
PyObject* CallTranslated(Body&& body) {
  try {
    return body();
  } catch (pybind11::error_already_set& e) {
    e.restore();
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    pybind11::detail::try_translate_exceptions();
  }
  return nullptr;
}

}  // namespace Lumak2
