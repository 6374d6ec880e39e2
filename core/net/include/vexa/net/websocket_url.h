// Websocket addresses: "ws://host:port/path?query" or "wss://...". Plain ws
// carries tokens and orders in clear text, so it is accepted only towards the
// own machine (loopback hosts).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::net {

struct WebsocketUrl {
  bool tls = false;
  std::string host;    // without the brackets of an IPv6 address
  std::string port;    // "80" / "443" when the address names none
  std::string target;  // path and query, "/" when the address names none
};

// The parts of `text`; nullopt with the reason in *error (when not null) for
// a malformed address or a plain ws address to a host that is not loopback.
std::optional<WebsocketUrl> ParseWebsocketUrl(std::string_view text, std::string* error);

// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(std::string_view host);

}  // namespace vexa::net
