// Every class the module binds is built only by its constructor (or by the
// module itself): `Cls.__new__(Cls)` without `__init__` would give an object
// that holds no C++ value, and its first method call would crash.
#pragma once

#include <pybind11/pybind11.h>

#include <unordered_set>

namespace Lumak2 {

class ConstructionGuard {
 public:
  // Remembers the classes bound so far.
  ConstructionGuard();

  // Gives every class bound since then its own allocation slot. Python then
  // refuses `Cls.__new__(Cls)`, `object.__new__(Cls)` and the like with
  // TypeError (a base's __new__ is unsafe for a class that allocates by
  // itself), while `Cls(...)`, Python subclasses and the objects the module
  // returns are built as before.
  void GuardNewClasses() const;

 private:
  std::unordered_set<PyTypeObject*> m_known;
};

}  // namespace Lumak2
