// The volume of an order (lots or shares) as the order requests take it: an
// int, or an object that converts to one as an int argument does (a numpy
// integer). Anything else (a float such as 1.5, a text, an int beyond the
// int range, a bool, which Python counts as an int) fails the call with the
// binding library's TypeError, which lists the accepted signatures and the
// arguments given. Signatures and stubs read "volume: int".
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

struct VolumeArg {
  int value = 0;
};

}  // namespace Lumak2

namespace pybind11::detail {

template <>
struct type_caster<Lumak2::VolumeArg> {
  PYBIND11_TYPE_CASTER(Lumak2::VolumeArg, const_name("int"));

  bool load(handle source, bool convert) {
    // True is no lot count, though Python takes it for the int 1.
    if (PyBool_Check(source.ptr())) return false;
    make_caster<int> as_int;
    if (!as_int.load(source, convert)) return false;
    value.value = cast_op<int>(as_int);
    return true;
  }

  static handle cast(const Lumak2::VolumeArg& volume, return_value_policy, handle) {
    return PyLong_FromLong(volume.value);
  }
};

}  // namespace pybind11::detail
