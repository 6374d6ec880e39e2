// One listening socket serving plain HTTP requests and websocket upgrades,
// plain or over TLS. Everything runs on an io_context the caller owns;
// callbacks run on its thread, none after Stop() returns.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa/net/connection_limits.h"
#include "vexa/net/tls.h"

namespace vexa::net {

struct HttpRequestView {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 404;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct WebsocketServerOptions {
  // Without `tls` only a loopback host may be listened on: plain ws carries
  // tokens and orders in clear text (Start refuses other hosts).
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  std::optional<TlsServerSettings> tls;
  // Whether web pages may connect. Browsers send an Origin header with every
  // upgrade, programs do not: unless set, an upgrade carrying one is refused
  // (403) before `accept_upgrade`, so a page the user visits cannot reach the
  // server. A listener serving a page sets it and checks the Origin itself.
  bool browser_clients = false;
  // Upgrade filter: false refuses the upgrade (403), e.g. on a wrong Origin or
  // a missing token. Null: every upgrade is accepted.
  std::function<bool(const HttpRequestView&)> accept_upgrade;
  // Plain HTTP requests (static files, REST). Null: 404 for everything.
  std::function<HttpResponse(const HttpRequestView&)> http_handler;
  // The largest message (or HTTP body) read from a connection.
  std::size_t max_message_bytes = 1 << 20;
  ConnectionLimits limits;
  // Where the server's notices go (a dropped client, a full connection
  // table); null: standard error.
  std::function<void(const std::string&)> on_notice;
};

// One accepted websocket connection.
class WebsocketSession {
 public:
  virtual ~WebsocketSession() = default;
  // Unique per server, never reused.
  virtual uint64_t Serial() const = 0;
  virtual const HttpRequestView& UpgradeRequest() const = 0;
  // The client's IP address.
  virtual const std::string& Address() const = 0;
  // Thread safe: queued on the session's strand and written in order.
  virtual void Send(std::string text) = 0;
  // Thread safe: the bytes sent and not written yet, for a sender that
  // paces a long answer.
  virtual std::size_t QueuedBytes() const = 0;
  // Thread safe: stops reading the client's next messages until
  // ResumeReading (the one being delivered still is), so that a client
  // sending faster than it is answered waits in its own socket instead of
  // in the server's memory. Called from on_message, it takes effect before
  // the next message is read.
  virtual void PauseReading() = 0;
  // Thread safe: reads on after PauseReading; idempotent.
  virtual void ResumeReading() = 0;
  // Thread safe, idempotent: lifts the session's login deadline (see
  // ConnectionLimits::login_deadline); its owner calls it once the client
  // logged in. A logged-in session holds something (see Holds).
  virtual void LoggedIn() = 0;
  // Thread safe: whether the session holds something of its owner's (a
  // feed, a request being answered). When the connection table is full, a
  // session holding nothing gives way to a new connection (see
  // ConnectionLimits); pings alone hold nothing. False when opened.
  virtual void Holds(bool holds) = 0;
  // Thread safe, idempotent.
  virtual void Close() = 0;
};

namespace detail {
class ServerCore;
}

class WebsocketServer {
 public:
  struct Callbacks {
    std::function<void(const std::shared_ptr<WebsocketSession>&)> on_open;
    std::function<void(const std::shared_ptr<WebsocketSession>&, std::string message)> on_message;
    std::function<void(uint64_t serial)> on_close;
  };

  // Builds; does not listen yet.
  WebsocketServer(boost::asio::io_context& io, WebsocketServerOptions options, Callbacks callbacks);
  ~WebsocketServer();  // Stop()
  WebsocketServer(const WebsocketServer&) = delete;
  WebsocketServer& operator=(const WebsocketServer&) = delete;

  // Binds and listens; throws std::runtime_error with the reason on failure.
  void Start();
  // The bound port after Start.
  uint16_t Port() const;
  // Closes the acceptor and every session; idempotent; no callback after it.
  void Stop();
  // Closes the acceptor only: no new connection, while the open sessions
  // still take and send their messages (a server that ends lets its last
  // answers go out). Idempotent.
  void StopAccepting();
  // Thread safe.
  void Broadcast(std::string text);
  // Thread safe: the connections open (HTTP and websocket). After Stop, the
  // sessions still ending their closing handshakes, which the owner may
  // let finish by running the io_context: a client then takes every message
  // sent before, where a process that ends with a client's unread requests
  // in its socket resets the connection, losing what the client had not yet
  // read.
  std::size_t Connections() const;

 private:
  std::shared_ptr<detail::ServerCore> core_;
};

}  // namespace vexa::net
