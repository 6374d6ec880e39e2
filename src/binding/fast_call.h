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

// An attribute that the object's type serves through a getset descriptor
// (a property of an extension type), read by calling the descriptor's
// getter straight away: the lookup through the type is made once per type
// and type version (a type changed since is looked up again). An attribute
// of any other kind, or of a type with its own attribute access, is read the
// general way. Returns a new reference, or null with a Python error set.
class GetSetRead {
 public:
  explicit GetSetRead(const char* name) : name_(Interned(name)) {}

  PyObject* operator()(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    if (type != type_ || version_ == 0 || type->tp_version_tag != version_) Learn(type);
    return get_ != nullptr ? get_(object, closure_) : PyObject_GetAttr(object, name_);
  }

 private:
  void Learn(PyTypeObject* type) {
    get_ = nullptr;
    type_ = type;
    // The lookup gives the type its version tag when it has none; what it
    // finds, a getter or none, holds while the tag does (0: never).
    PyObject* descriptor = _PyType_Lookup(type, name_);
    version_ = type->tp_version_tag;
    if (type->tp_getattro != PyObject_GenericGetAttr || descriptor == nullptr ||
        !Py_IS_TYPE(descriptor, &PyGetSetDescr_Type)) {
      return;
    }
    const PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(descriptor)->d_getset;
    get_ = def->get;
    closure_ = def->closure;
  }

  PyObject* name_;
  PyTypeObject* type_ = nullptr;
  unsigned int version_ = 0;
  getter get_ = nullptr;
  void* closure_ = nullptr;
};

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
