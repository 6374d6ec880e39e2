// An int argument that refuses a bool: the volume of an order (lots or
// shares) and the id of a trading unit. It takes an int, or an object that
// converts to one as an int argument does (a numpy integer). Anything else (a
// float such as 1.5, a text, an int beyond the int range, a bool, which
// Python counts as an int) fails the call with the binding library's
// TypeError, which lists the accepted signatures and the arguments given.
// Signatures and stubs read "int".
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

struct IntArg {
  int value = 0;
};

// The volume of an order request or a target position.
using VolumeArg = IntArg;
// The id of a trading unit.
using TradingUnitArg = IntArg;

}  // namespace Lumak2

namespace pybind11::detail {

template <>
struct type_caster<Lumak2::IntArg> {
  PYBIND11_TYPE_CASTER(Lumak2::IntArg, const_name("int"));

  bool load(handle source, bool convert) {
    // True is neither a lot count nor a unit, though Python takes it for 1.
    if (PyBool_Check(source.ptr())) return false;
    make_caster<int> as_int;
    if (!as_int.load(source, convert)) return false;
    value.value = cast_op<int>(as_int);
    return true;
  }

  static handle cast(const Lumak2::IntArg& arg, return_value_policy, handle) {
    return PyLong_FromLong(arg.value);
  }
};

}  // namespace pybind11::detail
