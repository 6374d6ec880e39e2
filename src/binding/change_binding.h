// is_changing: reads what a Python object names (a record object, a record
// map, a series DataFrame or one of its rows) and asks the API object's
// change tests (api/record_change.h) in plain terms.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

class LkPythonApi;

// Did `obj`, or its field `field`, or any of `fields`, change in the latest
// update that applied records?
bool IsChanging(LkPythonApi& api, pybind11::object obj);
bool IsChanging(LkPythonApi& api, pybind11::object obj, pybind11::str field);
bool IsChanging(LkPythonApi& api, pybind11::object obj, pybind11::list fields);

}  // namespace Lumak2
