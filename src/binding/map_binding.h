// The record-map classes: Python's read-only, dict-like face of the live
// record maps that the store's views keep (orders, trades and positions of
// an account and trading unit, and the securities maps).
//
// A map object refers to the view's own map without copying it; every
// member reads the map at the moment it is called. Iteration (of the map and
// of its keys, values and items views) runs over a snapshot taken when it
// starts, so an iteration that spans wait_update never touches a map entry
// the engine step has removed. Writes are refused: the map belongs to the
// store's view, and a key written from Python would view freed text.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "vexa/records/future.h"
#include "vexa/records/security.h"
#include "vexa/store/content_node.h"

// The record maps are handed to Python as the map classes, by reference,
// never converted to a dict: every file that returns one sees these first.
PYBIND11_MAKE_OPAQUE(vexa::NodeMap<vexa::future::Order>)
PYBIND11_MAKE_OPAQUE(vexa::NodeMap<vexa::future::Trade>)
PYBIND11_MAKE_OPAQUE(vexa::NodeMap<vexa::future::Position>)
PYBIND11_MAKE_OPAQUE(vexa::NodeMap<vexa::security::Position>)
PYBIND11_MAKE_OPAQUE(vexa::NodeMap<vexa::security::Order>)
PYBIND11_MAKE_OPAQUE(vexa::NodeMap<vexa::security::Trade>)

namespace Lumak2 {

// The text of the TypeError raised when a map holds a value that has no
// Python class; `{}` is the map class's name.
inline constexpr const char* kMapValueNotConvertible =
    "{} 中的元素无法转换为 Python 对象, 该记录类型未注册.";

// `value` as a Python object of its registered class. A value whose type has
// no Python class raises TypeError kMapValueNotConvertible for `map_name`
// (never a null object, which a list or tuple would refuse as SystemError).
template <typename T>
pybind11::object CheckedCast(const T& value, const std::string& map_name) {
  pybind11::object object = pybind11::cast(value);
  if (!object) {
    PyErr_Clear();
    throw pybind11::type_error(pybind11::str(kMapValueNotConvertible).format(map_name));
  }
  return object;
}

// Registers in `scope` the map class `name` over `Map` (a std::map from a
// string_view key to the shared node of one record type), held by `Holder`.
template <typename Map, typename Holder>
void BindMap(pybind11::handle scope, const std::string& name);

// Module steps, each registered right after its record class.
void BindOrders(pybind11::module_& module);
void BindTrades(pybind11::module_& module);
void BindPositions(pybind11::module_& module);
void BindSecurityPositions(pybind11::module_& module);
void BindSecuritiesOrders(pybind11::module_& module);
void BindSecuritiesTrades(pybind11::module_& module);

}  // namespace Lumak2
