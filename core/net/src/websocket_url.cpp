/*
 * Parses a ws or wss URL into host, port, request target and a TLS flag, and reports a refusal
 * through an optional error string. The scheme is matched in any case, the authority is split into
 * a host (bracketed for IPv6) and an optional port, and the fragment is dropped. Plain ws is
 * accepted only for a loopback host.
 */
#include "vexa/net/websocket_url.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <charconv>

#include "vexa/net/net_messages.h"

namespace vexa::net {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Writes the reason only when the caller passed a place for it; the result is always empty.
std::optional<WebsocketUrl> Refuse(std::string* error, const char* reason) {
  if (error != nullptr) {
    *error = reason;
  }
  return std::nullopt;
}

// The whole text must be decimal digits in 1..65535: "0", "", "+80" and "70000" fail, while "080"
// passes as 80.
bool ValidPort(std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (Lower(host) == "localhost") {
    return true;
  }
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

std::optional<WebsocketUrl> ParseWebsocketUrl(std::string_view text, std::string* error) {
  WebsocketUrl url;
  std::string scheme = Lower(text.substr(0, std::min(text.find("://"), text.size())));
  if (scheme != "ws" && scheme != "wss") {
    return Refuse(error, msg::kBadScheme);
  }
  url.tls = scheme == "wss";
  std::string_view rest = text.substr(scheme.size() + 3);
  std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = rest.substr(authority_end);
  target = target.substr(0, std::min(target.find('#'), target.size()));
  if (authority.find('@') != std::string_view::npos) {
    return Refuse(error, msg::kUserInfo);
  }
  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return Refuse(error, msg::kNoHost);
    }
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return Refuse(error, msg::kBadPort);
      }
      port = after.substr(1);
      if (!ValidPort(port)) {
        return Refuse(error, msg::kBadPort);
      }
    }
  } else {
    // The first colon splits, so "a:b:c" leaves the port "b:c", which ValidPort rejects.
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (!ValidPort(port)) {
        return Refuse(error, msg::kBadPort);
      }
    }
  }
  if (host.empty()) {
    return Refuse(error, msg::kNoHost);
  }
  url.host = std::string(host);
  url.port = port.empty() ? (url.tls ? "443" : "80") : std::string(port);
  if (target.empty()) {
    url.target = "/";
  } else if (target.front() == '?') {
    url.target = "/" + std::string(target);
  } else {
    url.target = std::string(target);
  }
  if (!url.tls && !IsLoopbackHost(url.host)) {
    return Refuse(error, msg::kPlainNotLoopback);
  }
  return url;
}

}  // namespace vexa::net
