// The address the user asked the web GUI to listen on: "host:port", ":port"
// or nothing (web_gui=True). The host defaults to 127.0.0.1 and the port to
// 0 (any free port).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Lumak2::web {

inline constexpr const char* kDefaultGuiHost = "127.0.0.1";

struct GuiAddress {
  std::string host = kDefaultGuiHost;
  int port = 0;
};

// The text before the first ':' is the host unless empty; the text after it
// is read as a decimal int the way std::stoi reads it (leading blanks and a
// sign accepted, reading stops at the first non-digit), so a port text
// without a digit throws std::invalid_argument and one beyond the int range
// std::out_of_range. An address without ':' keeps both defaults, whatever it
// holds.
GuiAddress ParseGuiAddress(std::string_view address);

bool IsLoopbackGuiHost(std::string_view host);

// Whether a Host header names one of the GUI's own servers, which listen on
// 127.0.0.1 at `port`: "127.0.0.1:<port>" or "localhost:<port>", the name in
// any case. A page of another site reaching the server through a name of its
// own that resolves here names that name instead.
bool NamesLoopbackServer(std::string_view host_header, uint16_t port);

}  // namespace Lumak2::web
