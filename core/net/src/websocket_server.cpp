/*
 * Forwards each call to a ServerCore held by shared_ptr, since the core's pending handlers keep it
 * alive through shared_from_this. The destructor stops it, closing the acceptor and every
 * connection while those handlers may still run.
 */
#include "vexa/net/websocket_server.h"

#include "server_core.h"

namespace vexa::net {

WebsocketServer::WebsocketServer(boost::asio::io_context& io, WebsocketServerOptions options,
                                 Callbacks callbacks)
    : core_(std::make_shared<detail::ServerCore>(io, std::move(options), std::move(callbacks))) {}

WebsocketServer::~WebsocketServer() {
  Stop();
}

void WebsocketServer::Start() {
  core_->Start();
}

uint16_t WebsocketServer::Port() const {
  return core_->Port();
}

void WebsocketServer::Stop() {
  core_->Stop();
}

void WebsocketServer::StopAccepting() {
  core_->StopAccepting();
}

std::size_t WebsocketServer::Connections() const {
  return core_->Connections();
}

void WebsocketServer::Broadcast(std::string text) {
  // Each live session is sent its own Send of the text.
  core_->Broadcast(text);
}

}  // namespace vexa::net
