// The volume of an order (lots or shares) and of a target position: an int,
// or an object with an integer index (a numpy integer). Anything else (a
// float such as 1.5, a text, an int beyond the int range, a bool or a numpy
// bool, which Python and numpy count as 1 and 0, such as a comparison of
// frame values gives) fails the call with the binding library's TypeError,
// which lists the accepted signatures and the arguments given. Signatures
// and stubs read "int".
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

  bool load(handle source, bool /*convert*/) {
    // A truth value is no lot count, though Python takes True for 1; a
    // numpy bool has no integer index, only a conversion to int.
    if (PyBool_Check(source.ptr()) || !PyIndex_Check(source.ptr())) return false;
    make_caster<int> as_int;
    if (!as_int.load(source, false)) return false;
    value.value = cast_op<int>(as_int);
    return true;
  }

  static handle cast(const Lumak2::VolumeArg& arg, return_value_policy, handle) {
    return PyLong_FromLong(arg.value);
  }
};

}  // namespace pybind11::detail
