// A websocket client on an io_context the caller owns. Callbacks run on that
// io_context's thread; none runs after Close() returns or after the client is
// destroyed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vexa/net/tls.h"

namespace vexa::net {

struct WebsocketClientOptions {
  std::string url{};  // see ParseWebsocketUrl
  // Extra headers of the upgrade request, e.g. {"Authorization", "Bearer ..."}.
  // Their values are never logged.
  std::vector<std::pair<std::string, std::string>> headers{};
  TlsClientSettings tls{};
  // Bounds resolve + connect + TLS handshake + upgrade together.
  std::chrono::milliseconds connect_timeout{60000};
  // An open connection pings the server after half this long without
  // traffic, and is closed (on_close) when nothing at all, not even the
  // answer to the ping, arrives within it: a server that stopped answering
  // is noticed like one that went away.
  std::chrono::milliseconds idle_timeout{6000};
  std::size_t max_message_bytes = 32 << 20;
};

namespace detail {
class ClientCore;
}

class WebsocketClient : public std::enable_shared_from_this<WebsocketClient> {
 public:
  struct Callbacks {
    std::function<void()> on_open;
    std::function<void(std::string message)> on_message;  // text frames
    // A failed connect, the peer's close or an error; called once.
    std::function<void(std::string reason)> on_close;
  };

  static std::shared_ptr<WebsocketClient> Create(boost::asio::io_context& io,
                                                 WebsocketClientOptions options,
                                                 Callbacks callbacks);
  ~WebsocketClient();
  WebsocketClient(const WebsocketClient&) = delete;
  WebsocketClient& operator=(const WebsocketClient&) = delete;

  // Asynchronous; on_open or on_close follows.
  void Connect();
  // Thread safe: queued on the connection's strand and written in order.
  void Send(std::string text);
  // Thread safe and idempotent; on_close is not called for it.
  void Close();
  // Thread safe.
  bool IsOpen() const;

 private:
  explicit WebsocketClient(std::shared_ptr<detail::ClientCore> core);
  std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace vexa::net
