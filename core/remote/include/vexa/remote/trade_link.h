// One connection from a remote trade session to a trade server, as the
// session sees it. The websocket client is the real one; tests may plug in
// links of their own.
#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace vexa::remote {

class TradeLink {
 public:
  struct Callbacks {
    std::function<void()> on_open;
    std::function<void(std::string message)> on_message;
    // A failed connect, a peer close or an error; at most once, never after Close.
    std::function<void(std::string reason)> on_close;
  };
  virtual ~TradeLink() = default;
  virtual void Connect() = 0;
  virtual void Send(std::string text) = 0;
  virtual void Close() = 0;
};

// Makes a link to `url` whose callbacks run on `io`; null with the reason in
// *error when the address is refused.
using LinkFactory =
    std::function<std::shared_ptr<TradeLink>(boost::asio::io_context& io, const std::string& url,
                                             TradeLink::Callbacks callbacks, std::string* error)>;

// The websocket links of the core's network library (TLS verified against the
// system's trust store, or the CA file named by LUMAK2_TRADE_CA_FILE; plain ws
// only to loopback hosts). Null while the library has no websocket client.
LinkFactory WebsocketLinkFactory();

}  // namespace vexa::remote
