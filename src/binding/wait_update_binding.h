// LkApi.wait_update: the call a strategy makes once per step, bound as a
// plain vectorcall method of the class instead of through the general
// pybind11 dispatcher.
#pragma once

#include "binding/series_binding.h"

namespace Lumak2 {

// Registers wait_update on `api_class`.
void BindWaitUpdate(LkApiClass& api_class);

}  // namespace Lumak2
