/*
 * Listens on one socket and decides, for each accepted connection, whether it is served, takes the
 * place of an idle one, or gets a short refusal. Start binds and posts the first Accept onto
 * strand_, and Accept and OnAccepted then loop there, pausing after failed accepts. Under mutex_
 * sit the table of served connections, the per-address counts and the websocket sessions.
 * AddConnection, Upgrade and AddSession fill them, and Remove and TakePlace empty them through
 * Forget. Stop shuts the callback gate, marks the core stopped, closes the acceptor on the strand
 * and closes every live connection.
 */
#include "server_core.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <iostream>
#include <map>
#include <stdexcept>
#include <tuple>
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
// Refused connections answered at once (each a few seconds at most); the
// ones beyond are closed without an answer.
constexpr std::size_t kMostRefusing = 64;

}  // namespace

// The acceptor and backoff timer run their handlers on strand_, so Accept, OnAccepted and
// StopAccepting never touch them at once; accept_failing_ relies on this.
ServerCore::ServerCore(asio::io_context& io, WebsocketServerOptions options,
                       WebsocketServer::Callbacks callbacks)
    : io_(io),
      options_(std::move(options)),
      gate_(std::move(callbacks)),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      backoff_(strand_) {}

void ServerCore::Start() {
  // Without TLS the server listens only on a host IsLoopbackHost accepts; anything else throws
  // before a socket is opened.
  if (!options_.tls && !IsLoopbackHost(options_.host)) {
    throw std::runtime_error(msg::kPlainListenNotLoopback + options_.host);
  }
  boost::system::error_code ec;
  // Failures loading the certificate or key come back under the kTlsSetupFailed prefix.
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
  // Only the first resolved endpoint is bound; with port 0 the port the system picked is read back
  // below into port_.
  tcp::endpoint endpoint = found.begin()->endpoint();
  // Each step runs only while ec is clear, so the first failure skips the rest and closes the
  // acceptor before throwing.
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
  // Posted rather than called, so the first accept runs on the strand; shared_from_this needs the
  // core owned by a shared_ptr, as WebsocketServer makes it.
  asio::post(strand_, [self = shared_from_this()] { self->Accept(); });
}

void ServerCore::Accept() {
  if (stopped_ || !acceptor_.is_open()) {
    return;
  }
  // Each accepted socket gets a strand of its own, so its handlers are serialized apart from the
  // acceptor.
  acceptor_.async_accept(
      asio::make_strand(io_),
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        self->OnAccepted(ec, std::move(socket));
      });
}

void ServerCore::OnAccepted(boost::system::error_code ec, tcp::socket socket) {
  // operation_aborted comes from StopAccepting closing the acceptor, and no further accept is
  // armed.
  if (stopped_ || ec == asio::error::operation_aborted) {
    return;
  }
  if (ec) {
    // One notice per run of failures: the flag is cleared only by the next successful accept. The
    // timer's own error is ignored, since Accept itself returns once stopped or closed.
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
  // A peer already gone fails remote_endpoint; its socket is closed without being counted or
  // refused.
  const std::string address = socket.remote_endpoint(ignored).address().to_string();
  if (ignored) {
    socket.close(ignored);
  } else if (std::string refusal = Admit(address); !refusal.empty()) {
    Refuse(std::move(socket), address, refusal);
  } else if (tls_context_) {
    ServeTls(shared_from_this(), std::move(socket), tls_context_, address);
  } else {
    ServePlain(shared_from_this(), std::move(socket), address);
  }
  // Re-armed after every outcome, served, refused or dropped, so one bad connection does not stop
  // accepting.
  Accept();
}

// A zero max_per_address caps nothing. cap_loopback caps every address. Otherwise only
// non-loopback addresses are capped, and strings that do not parse as an IP count as capped.
bool ServerCore::Capped(const std::string& address) const {
  if (options_.limits.max_per_address == 0) return false;
  if (options_.limits.cap_loopback) return true;
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  return ec || !ip.is_loopback();
}

// Under the lock it checks the per-address cap and the total, and on either it first tries to free
// a place. When both are met, same_address is true and the refusal names the per-address cap.
// Example: cap 2, two open from the address, both holding something: no place frees, the refusal
// ends in "(2)", and only the first such refusal is noticed until Forget drops the count below 2.
std::string ServerCore::Admit(const std::string& address) {
  const ConnectionLimits& limits = options_.limits;
  std::shared_ptr<ServerConnection> gone;
  std::string refusal;
  bool say = false;
  {
    std::lock_guard lock(mutex_);
    const auto use = addresses_.find(address);
    const std::size_t open = use == addresses_.end() ? 0 : use->second.open;
    const bool crowded = Capped(address) && open >= limits.max_per_address;
    const bool full = connections_.size() >= limits.max_connections;
    // full_ clears whenever an admission sees room, so the next full table is noticed again.
    if (!full) full_ = false;
    if (crowded || full) gone = TakePlace(address, crowded);
    if ((crowded || full) && !gone) {
      if (crowded) {
        refusal = msg::kTooManyFromAddress + address + " (" +
                  std::to_string(limits.max_per_address) + ")";
        AddressUse& refused = addresses_[address];
        say = !refused.refused;
        refused.refused = true;
      } else {
        refusal = msg::kTooManyConnections + std::to_string(limits.max_connections);
        say = !full_;
        full_ = true;
      }
    }
  }
  // The connection was already taken out of the table by TakePlace, so a later Remove of its
  // serial finds nothing; GiveWay and Notice run after the lock is released.
  if (gone) gone->GiveWay();
  if (say) Notice(refusal);
  return refusal;
}

std::shared_ptr<ServerConnection> ServerCore::TakePlace(const std::string& address,
                                                        bool same_address) {
  // The places that hold nothing, by address: only these can give way, and
  // only these weigh in choosing which does. Places that hold something
  // (a login, a feed) are no reason for a client's fresh connection to go
  // first: else a peer re-opening its places one per address would take
  // every fresh place of a client that holds some already.
  std::map<std::string, std::size_t> idle;
  // Places whose connection has expired, or that hold something, are skipped here but stay in the
  // table until Remove.
  std::vector<std::pair<decltype(connections_)::iterator, std::shared_ptr<ServerConnection>>> free;
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (same_address && it->second.address != address) continue;
    auto connection = it->second.connection.lock();
    if (!connection || connection->HoldsSomething()) continue;
    ++idle[it->second.address];
    free.emplace_back(it, std::move(connection));
  }
  // Zero when the newcomer has no idle place; then any address with one idle place counts as
  // preferred.
  const std::size_t own = idle[address];
  // First choice: a place of the newcomer's own address or of one with more
  // such places (the most, the oldest of it); else, on a full table, the
  // oldest place that holds nothing wherever it is, so that a peer spread
  // one place per address cannot keep a client out either. The best place
  // ranks highest by (preferred, its address's places when preferred, age).
  using Rank = std::tuple<bool, std::size_t, Clock::rep>;
  auto best = connections_.end();
  Rank best_rank;
  std::shared_ptr<ServerConnection> chosen;
  for (auto& [it, connection] : free) {
    const Served& served = it->second;
    const std::size_t from = idle[served.address];
    const bool preferred = served.address == address || from > own;
    // An older place ranks higher: its accept time negated.
    const Rank rank{preferred, preferred ? from : 0, -served.accepted.time_since_epoch().count()};
    // Only a strictly higher rank replaces the best, so ties keep the earlier serial. Example:
    // newcomer from A with 1 idle, B with 3, C with 1: B ranks (true,3,…) over A's (true,1,…), and
    // C is not preferred, so B's oldest idle place goes.
    if (best != connections_.end() && rank <= best_rank) continue;
    best = it;
    best_rank = rank;
    chosen = std::move(connection);
  }
  // Forgotten under the lock, so the freed count is in place before the newcomer's AddConnection.
  if (best != connections_.end()) Forget(best);
  return chosen;
}

void ServerCore::Refuse(tcp::socket socket, const std::string& address,
                        const std::string& refusal) {
  // At most kMostRefusing refusals are answered at once; RefusalEnded lowers the count when each
  // ends.
  if (refusing_ >= kMostRefusing) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  ++refusing_;
  if (tls_context_) {
    ServeTls(shared_from_this(), std::move(socket), tls_context_, address, refusal);
  } else {
    ServePlain(shared_from_this(), std::move(socket), address, refusal);
  }
}

void ServerCore::Notice(const std::string& text) const {
  if (options_.on_notice) {
    options_.on_notice(text);
  } else {
    std::cerr << text << std::endl;
  }
}

// The gate is shut on every call, repeated ones included, so no user callback starts while
// connections close.
void ServerCore::Stop() {
  gate_.Shut();
  {
    std::lock_guard lock(mutex_);
    // Set under mutex_, which AddConnection and Upgrade also check under. A connection either
    // registers before this and is closed below, or sees stopped and is closed by its caller.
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
  // Closed after the lock is dropped, from a snapshot of the connections still alive.
  for (auto& connection : open) {
    connection->Close();
  }
}

void ServerCore::StopAccepting() {
  // Dispatched onto the strand, which owns the acceptor and timer. Closing aborts the pending
  // accept, and cancel ends a backoff wait whose Accept then returns.
  asio::dispatch(strand_, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->backoff_.cancel();
  });
}

// Live sessions are copied under the lock and sent to outside it; expired entries are skipped.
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
  // Counts HTTP connections not yet upgraded and entries whose connection expired before Remove,
  // but not refused connections.
  return connections_.size();
}

bool ServerCore::AddConnection(uint64_t serial, const std::shared_ptr<ServerConnection>& connection,
                               const std::string& address, Clock::time_point accepted) {
  std::lock_guard lock(mutex_);
  if (stopped_) {
    return false;
  }
  connections_[serial] = {connection, address, accepted};
  // Raised here and lowered only in Forget, so every entry counts once against its address.
  ++addresses_[address].open;
  return true;
}

bool ServerCore::Upgrade(uint64_t upgraded, uint64_t serial,
                         const std::shared_ptr<ServerConnection>& connection) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(upgraded);
  if (stopped_ || found == connections_.end()) {
    return false;
  }
  // The entry moves to the session's serial, keeping its address and accept time, so its age and
  // per-address count carry over unchanged.
  Served served = std::move(found->second);
  connections_.erase(found);
  served.connection = connection;
  connections_[serial] = std::move(served);
  return true;
}

void ServerCore::AddSession(const std::shared_ptr<WebsocketSession>& session) {
  std::lock_guard lock(mutex_);
  sessions_[session->Serial()] = session;
}

void ServerCore::Remove(uint64_t serial) {
  std::lock_guard lock(mutex_);
  // An unknown serial is a no-op, as for a place TakePlace already forgot.
  sessions_.erase(serial);
  auto served = connections_.find(serial);
  if (served != connections_.end()) {
    Forget(served);
  }
}

void ServerCore::Forget(std::map<uint64_t, Served>::iterator served) {
  auto use = addresses_.find(served->second.address);
  // Falling below the cap clears refused, so the next refusal for the address is noticed again.
  if (use != addresses_.end() && --use->second.open < options_.limits.max_per_address) {
    use->second.refused = false;
  }
  // The address entry stays while a refusal is still marked. Example: cap 2, open 2, refused: one
  // Forget leaves open 1, refused cleared, entry kept.
  if (use != addresses_.end() && use->second.open == 0 && !use->second.refused) {
    addresses_.erase(use);
  }
  connections_.erase(served);
}

}  // namespace vexa::net::detail
