#include "binding/construction_guard.h"

#include <vector>

namespace py = pybind11;

namespace Lumak2 {
namespace {

// The allocation every bound class inherits from the binding library's base
// class (the base may come from another module that shares the library's
// state, so its function is read, not assumed).
newfunc BaseAllocation() {
  return reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base)->tp_new;
}

// The same allocation; being a function of its own is what makes the base's
// __new__ refuse a guarded class.
extern "C" PyObject* NewBoundInstance(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return BaseAllocation()(type, args, kwargs);
}

std::vector<PyTypeObject*> BoundClasses() {
  const newfunc base_allocation = BaseAllocation();
  std::vector<PyTypeObject*> classes;
  for (const auto& [type, infos] : py::detail::get_internals().registered_types_py) {
    // Python classes derived from bound ones are listed too; only the bound
    // classes themselves, allocating as the base does, count.
    if (infos.size() == 1 && infos.front()->type == type && type->tp_new == base_allocation) {
      classes.push_back(type);
    }
  }
  return classes;
}

}  // namespace

ConstructionGuard::ConstructionGuard() {
  for (PyTypeObject* type : BoundClasses()) m_known.insert(type);
}

void ConstructionGuard::GuardNewClasses() const {
  for (PyTypeObject* type : BoundClasses()) {
    if (m_known.count(type) != 0) continue;
    type->tp_new = NewBoundInstance;
    PyType_Modified(type);
  }
}

}  // namespace Lumak2
