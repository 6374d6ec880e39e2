// The web GUI's shut-down hook: its server start stores the stop function
// here; the SIGINT handler calls it with the signal number.
#pragma once

#include <functional>

namespace Lumak2 {

// Empty until a web GUI server starts.
extern std::function<void(int)> ShutDownServerHandle;

}  // namespace Lumak2
