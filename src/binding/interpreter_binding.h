// The interpreter hooks of the API (api/interpreter_hooks.h), over CPython.
#pragma once

namespace Lumak2 {

// Installs them; called once when the module loads.
void InstallInterpreterHooks();

}  // namespace Lumak2
