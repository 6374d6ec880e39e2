// The Python side of the web GUI: the reverse proxy, printing, the script's
// path and the wait for Ctrl+C.
#pragma once

#include "web_gui/web_gui_hooks.h"

namespace Lumak2 {

web::WebGuiHooks PythonWebGuiHooks();

}  // namespace Lumak2
