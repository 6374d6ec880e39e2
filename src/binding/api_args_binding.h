// The conversions of LkApi request arguments from Python objects into the
// plain arguments of the API (api/api_args.h). A reader keeps its Python
// object and converts it when the request reads it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "api/api_args.h"

namespace Lumak2 {

// None: empty; else the reader of the object's `_account_key`.
AccountArg AccountArgOf(const pybind11::object& account);
// None: empty; else the reader of the price as a float.
PriceArg PriceArgOf(const pybind11::object& limit_price);
// None: empty; else the reader of the object's text.
ArgReader<std::string> TextArgOf(const pybind11::object& value);
// None: empty; else the reader of the id of an order object of class
// `order_class`, or of the argument itself as text.
OrderIdArg OrderIdArgOf(const pybind11::object& order_or_order_id, const char* order_class);
// The reader of a trading unit: the text "ALL" reads 0 (every unit), else
// the argument as an int.
UnitArg UnitArgOf(const pybind11::object& trading_unit);

}  // namespace Lumak2
