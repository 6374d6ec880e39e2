// The call guard of every bound method that submits a command or steps the
// engine: such a call is refused at once, before anything is touched, while
// another thread drives the engine, and holds the engine turn until it
// returns.
#pragma once

#include <pybind11/pybind11.h>

#include "api/engine_turn.h"

namespace Lumak2 {

using DrivesEngine = pybind11::call_guard<EngineTurn>;

}  // namespace Lumak2
