/*
 * Adapts the network WebSocket client to the TradeLink interface and supplies the factory that
 * opens links to trade servers. The factory checks the URL first and returns null with
 * ParseWebsocketUrl's error on a bad one. Otherwise it builds client options from the URL and,
 * when the environment variable is set, a CA file.
 */
#include <cstdlib>
#include <utility>

#include "vexa/net/websocket_client.h"
#include "vexa/net/websocket_url.h"
#include "vexa/remote/trade_link.h"

namespace vexa::remote {
namespace {

// Names the PEM file of the authorities that trade servers' certificates
// must chain to; unset: the system's trust store.
constexpr const char* kCaFileVariable = "LUMAK2_TRADE_CA_FILE";

class WebsocketLink : public TradeLink {
 public:
  WebsocketLink(boost::asio::io_context& io, net::WebsocketClientOptions options,
                Callbacks callbacks)
      : client_(net::WebsocketClient::Create(
            io, std::move(options),
            {std::move(callbacks.on_open), std::move(callbacks.on_message),
             std::move(callbacks.on_close)})) {}
  // Destroying the link closes the client, so Close may run twice when the owner already called
  // it.
  ~WebsocketLink() override { client_->Close(); }

  void Connect() override { client_->Connect(); }
  void Send(std::string text) override { client_->Send(std::move(text)); }
  void Close() override { client_->Close(); }

 private:
  std::shared_ptr<net::WebsocketClient> client_;
};

}  // namespace

LinkFactory WebsocketLinkFactory() {
  return [](boost::asio::io_context& io, const std::string& url, TradeLink::Callbacks callbacks,
            std::string* error) -> std::shared_ptr<TradeLink> {
    if (!net::ParseWebsocketUrl(url, error)) return nullptr;
    net::WebsocketClientOptions options;
    options.url = url;
    // The variable is read at each link creation, so a change applies to links made afterwards.
    if (const char* ca = std::getenv(kCaFileVariable)) options.tls.ca_file = ca;
    return std::make_shared<WebsocketLink>(io, std::move(options), std::move(callbacks));
  };
}

}  // namespace vexa::remote
