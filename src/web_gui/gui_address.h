// The address the user asked the web GUI to listen on: "host:port", ":port"
// or nothing (web_gui=True). The host defaults to 127.0.0.1 and the port to
// 0 (any free port).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Lumak2::web {

inline constexpr const char* kDefaultGuiHost = "127.0.0.1";
inline constexpr int kMaxGuiPort = 65535;

struct GuiAddress {
  std::string host = kDefaultGuiHost;
  int port = 0;
};

// The text before the first ':' is the host unless empty; the text after it
// is the port, a decimal int after any leading blanks and sign. A port text
// with no digit or with text after its digits throws std::invalid_argument
// "stoi", a number beyond the int range std::out_of_range "stoi", and a
// number outside 0 to 65535 std::invalid_argument naming the web_gui
// argument and quoting the address. An address without ':' keeps both
// defaults, whatever it holds.
GuiAddress ParseGuiAddress(std::string_view address);

bool IsLoopbackGuiHost(std::string_view host);

// Whether a Host header names one of the GUI's own servers, which listen on
// 127.0.0.1 at `port`: "127.0.0.1:<port>" or "localhost:<port>", the name in
// any case. A page of another site reaching the server through a name of its
// own that resolves here names that name instead.
bool NamesLoopbackServer(std::string_view host_header, uint16_t port);

}  // namespace Lumak2::web
