/*
 * Forwards each call to a ClientCore built by MakeClientCore. The object is made only through
 * Create as a shared_ptr. Its destructor closes the core, so dropping the last reference ends the
 * connection.
 */
#include "vexa/net/websocket_client.h"

#include "client_core.h"

namespace vexa::net {

WebsocketClient::WebsocketClient(std::shared_ptr<detail::ClientCore> core)
    : core_(std::move(core)) {}

WebsocketClient::~WebsocketClient() {
  core_->Close();
}

std::shared_ptr<WebsocketClient> WebsocketClient::Create(boost::asio::io_context& io,
                                                         WebsocketClientOptions options,
                                                         Callbacks callbacks) {
  return std::shared_ptr<WebsocketClient>(
      new WebsocketClient(detail::MakeClientCore(io, std::move(options), std::move(callbacks))));
}

void WebsocketClient::Connect() {
  core_->Connect();
}

void WebsocketClient::Send(std::string text) {
  core_->Send(std::move(text));
}

void WebsocketClient::Close() {
  core_->Close();
}

bool WebsocketClient::IsOpen() const {
  return core_->IsOpen();
}

}  // namespace vexa::net
