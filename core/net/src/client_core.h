// The connection behind a WebsocketClient: plain or TLS.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "vexa/net/websocket_client.h"

namespace vexa::net::detail {

class ClientCore {
 public:
  virtual ~ClientCore() = default;
  virtual void Connect() = 0;
  virtual void Send(std::string text) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// A connection for `options.url`; an address or TLS setting that cannot be
// used gives a connection whose Connect reports the reason through on_close.
std::shared_ptr<ClientCore> MakeClientCore(boost::asio::io_context& io,
                                           WebsocketClientOptions options,
                                           WebsocketClient::Callbacks callbacks);

}  // namespace vexa::net::detail
