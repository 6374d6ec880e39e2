/*
 * Holds the process-wide slot for the web GUI server's stop function.
 */
#include "web_gui/shut_down_hook.h"

namespace Lumak2 {

std::function<void(int)> ShutDownServerHandle;

}  // namespace Lumak2
