// Texts from clients and journals as the server's log shows them: nothing
// in them can move the log's lines or turn their reading around.
#pragma once

#include <string>

namespace vexa::trade_server {

// `text` with each C0 control character and DEL as \xNN, and each C1
// control character and each character that overrides or isolates the
// direction of the text around it (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) as \uNNNN; the rest as it is.
std::string Printable(const std::string& text);

}  // namespace vexa::trade_server
