#include "server_core.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "tls_context.h"
#include "vexa/net/net_messages.h"
#include "vexa/net/websocket_url.h"

namespace vexa::net::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How long the acceptor waits after a failed accept (typically no
// descriptor left) before it tries again, instead of spinning.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

}  // namespace

ServerCore::ServerCore(asio::io_context& io, WebsocketServerOptions options,
                       WebsocketServer::Callbacks callbacks)
    : io_(io),
      options_(std::move(options)),
      gate_(std::move(callbacks)),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      backoff_(strand_) {}

void ServerCore::Start() {
  if (!options_.tls && !IsLoopbackHost(options_.host)) {
    throw std::runtime_error(msg::kPlainListenNotLoopback + options_.host);
  }
  boost::system::error_code ec;
  try {
    if (options_.tls) {
      tls_context_ = MakeServerContext(*options_.tls);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(msg::kTlsSetupFailed + std::string(e.what()));
  }
  tcp::resolver resolver(io_);
  auto found = resolver.resolve(options_.host, std::to_string(options_.port), ec);
  if (ec || found.empty()) {
    throw std::runtime_error(msg::kListenFailed + options_.host + ": " + ec.message());
  }
  tcp::endpoint endpoint = found.begin()->endpoint();
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    acceptor_.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    throw std::runtime_error(msg::kListenFailed + ec.message());
  }
  port_ = acceptor_.local_endpoint().port();
  asio::post(strand_, [self = shared_from_this()] { self->Accept(); });
}

void ServerCore::Accept() {
  if (stopped_ || !acceptor_.is_open()) {
    return;
  }
  acceptor_.async_accept(
      asio::make_strand(io_),
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        self->OnAccepted(ec, std::move(socket));
      });
}

void ServerCore::OnAccepted(boost::system::error_code ec, tcp::socket socket) {
  if (stopped_ || ec == asio::error::operation_aborted) {
    return;
  }
  if (ec) {
    if (!accept_failing_) {
      Notice(msg::kAcceptFailed + ec.message());
    }
    accept_failing_ = true;
    backoff_.expires_after(kAcceptBackoff);
    backoff_.async_wait([self = shared_from_this()](boost::system::error_code) { self->Accept(); });
    return;
  }
  accept_failing_ = false;
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const std::string address = socket.remote_endpoint(ignored).address().to_string();
  if (ignored || !HasRoom(address)) {
    socket.close(ignored);
  } else if (tls_context_) {
    ServeTls(shared_from_this(), std::move(socket), tls_context_, address);
  } else {
    ServePlain(shared_from_this(), std::move(socket), address);
  }
  Accept();
}

bool ServerCore::HasRoom(const std::string& address) {
  const ConnectionLimits& limits = options_.limits;
  std::string notice;
  {
    std::lock_guard lock(mutex_);
    const bool full = connections_.size() >= limits.max_connections;
    if (full && !full_) {
      notice = msg::kTooManyConnections + std::to_string(limits.max_connections);
    }
    full_ = full;
    AddressUse& use = addresses_[address];
    const bool crowded = limits.max_per_address > 0 && use.open >= limits.max_per_address;
    if (!full && crowded && !use.refused) {
      notice =
          msg::kTooManyFromAddress + address + " (" + std::to_string(limits.max_per_address) + ")";
    }
    use.refused = use.refused || (!full && crowded);
    if (use.open == 0 && !use.refused) {
      addresses_.erase(address);
    }
    if (!full && !crowded) {
      return true;
    }
  }
  if (!notice.empty()) {
    Notice(notice);
  }
  return false;
}

void ServerCore::Notice(const std::string& text) const {
  if (options_.on_notice) {
    options_.on_notice(text);
  } else {
    std::cerr << text << std::endl;
  }
}

void ServerCore::Stop() {
  gate_.Shut();
  {
    std::lock_guard lock(mutex_);
    if (stopped_.exchange(true)) {
      return;
    }
  }
  StopAccepting();
  std::vector<std::shared_ptr<ServerConnection>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [serial, served] : connections_) {
      if (auto connection = served.connection.lock()) {
        open.push_back(std::move(connection));
      }
    }
  }
  for (auto& connection : open) {
    connection->Close();
  }
}

void ServerCore::StopAccepting() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->backoff_.cancel();
  });
}

void ServerCore::Broadcast(const std::string& text) {
  std::vector<std::shared_ptr<WebsocketSession>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [serial, weak] : sessions_) {
      if (auto session = weak.lock()) {
        open.push_back(std::move(session));
      }
    }
  }
  for (auto& session : open) {
    session->Send(text);
  }
}

std::size_t ServerCore::Connections() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

bool ServerCore::AddConnection(uint64_t serial, const std::shared_ptr<ServerConnection>& connection,
                               const std::string& address) {
  std::lock_guard lock(mutex_);
  if (stopped_) {
    return false;
  }
  connections_[serial] = {connection, address};
  ++addresses_[address].open;
  return true;
}

void ServerCore::AddSession(const std::shared_ptr<WebsocketSession>& session) {
  std::lock_guard lock(mutex_);
  sessions_[session->Serial()] = session;
}

void ServerCore::Remove(uint64_t serial) {
  std::lock_guard lock(mutex_);
  sessions_.erase(serial);
  auto served = connections_.find(serial);
  if (served == connections_.end()) {
    return;
  }
  auto use = addresses_.find(served->second.address);
  if (use != addresses_.end() && --use->second.open < options_.limits.max_per_address) {
    use->second.refused = false;
  }
  if (use != addresses_.end() && use->second.open == 0) {
    addresses_.erase(use);
  }
  connections_.erase(served);
}

}  // namespace vexa::net::detail
