// The LkApi methods get_tick_serial and get_kline_serial: the series
// request, then the DataFrame that lumak2._df builds over the wrapper's
// arrays.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "api/api_impl.h"

namespace Lumak2 {

using LkApiClass = pybind11::class_<LkPythonApi, std::shared_ptr<LkPythonApi>>;

// Registers get_tick_serial, then get_kline_serial.
void BindSeriesRequests(LkApiClass& api_class);

}  // namespace Lumak2
