// The shared state of a WebsocketServer: the acceptor, the live connections
// and the gate of the user's callbacks. Connections hold it weakly.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "callback_gate.h"
#include "vexa/net/websocket_server.h"

namespace vexa::net::detail {

using ServerGate = CallbackGate<WebsocketServer::Callbacks>;

using Clock = std::chrono::steady_clock;

// A connection the server closes on Stop.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  virtual void Close() = 0;
  // Thread safe: whether it holds something of its owner's (a session
  // marked holding or logged in); one that does not may give way to a new
  // connection when the table is full (see ConnectionLimits).
  virtual bool HoldsSomething() const = 0;
  // Ends it at once, without a closing handshake: its place went to a new
  // connection.
  virtual void GiveWay() = 0;
};

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(boost::asio::io_context& io, WebsocketServerOptions options,
             WebsocketServer::Callbacks callbacks);

  void Start();
  uint16_t Port() const { return port_; }
  void Stop();
  void StopAccepting();
  void Broadcast(const std::string& text);
  std::size_t Connections();

  const WebsocketServerOptions& Options() const { return options_; }
  ServerGate& Gate() { return gate_; }
  uint64_t NextSerial() { return ++last_serial_; }
  // False once the server is stopped: the caller closes the connection.
  // `address`: the client's IP address, counted against max_per_address;
  // `accepted`: when its TCP connection was accepted.
  bool AddConnection(uint64_t serial, const std::shared_ptr<ServerConnection>& connection,
                     const std::string& address, Clock::time_point accepted);
  // The websocket session `serial` takes the place of the HTTP connection
  // `upgraded`; false when that place is gone (the server stopped, or it gave
  // way to another connection): the caller closes the connection.
  bool Upgrade(uint64_t upgraded, uint64_t serial,
               const std::shared_ptr<ServerConnection>& connection);
  void AddSession(const std::shared_ptr<WebsocketSession>& session);
  void Remove(uint64_t serial);
  // A refused connection, answered with its refusal outside the table,
  // ended.
  void RefusalEnded() { --refusing_; }
  // Passes a notice to the owner's on_notice, or writes it to standard error.
  void Notice(const std::string& text) const;

 private:
  void Accept();
  void OnAccepted(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  // Empty when a connection from `address` may be served, a connection
  // holding nothing giving way to it when the table is full; else the
  // refusal naming the cap it met.
  std::string Admit(const std::string& address);
  // Whether `address` is capped by max_per_address.
  bool Capped(const std::string& address) const;
  // The connection that gives way to a new one from `address` (see
  // ConnectionLimits), taken out of the table; null when none may. With
  // `same_address` only one of `address`. Holds mutex_.
  std::shared_ptr<ServerConnection> TakePlace(const std::string& address, bool same_address);
  // Answers the refused `socket` with `refusal`, or closes it at once when
  // many refusals are under way.
  void Refuse(boost::asio::ip::tcp::socket socket, const std::string& address,
              const std::string& refusal);

  boost::asio::io_context& io_;
  const WebsocketServerOptions options_;
  ServerGate gate_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Spaces the accepts out after a failed one (no descriptor left).
  boost::asio::steady_timer backoff_;
  bool accept_failing_ = false;  // owned by the strand
  bool full_ = false;            // guarded by mutex_
  // A connection served, the address it comes from and when it was
  // accepted.
  struct Served {
    std::weak_ptr<ServerConnection> connection;
    std::string address;
    Clock::time_point accepted;
  };
  // The connections served from one address, and whether one beyond the
  // cap was refused since it was last below (said once).
  struct AddressUse {
    std::size_t open = 0;
    bool refused = false;
  };
  // Takes `served` out of the table and its address's count. Holds mutex_.
  void Forget(std::map<uint64_t, Served>::iterator served);
  std::shared_ptr<boost::asio::ssl::context> tls_context_;
  std::atomic<uint16_t> port_{0};
  std::atomic<uint64_t> last_serial_{0};
  std::atomic<bool> stopped_{false};
  // Refused connections being answered.
  std::atomic<std::size_t> refusing_{0};
  std::mutex mutex_;
  std::map<uint64_t, Served> connections_;
  std::map<std::string, AddressUse> addresses_;
  std::map<uint64_t, std::weak_ptr<WebsocketSession>> sessions_;
};

// Serves one accepted socket, of a client at `address`: HTTP requests until a
// websocket upgrade. With a `refusal` it is outside the table and answers its
// first request 503 with that text, then ends.
void ServePlain(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket,
                const std::string& address, const std::string& refusal = {});
void ServeTls(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket,
              const std::shared_ptr<boost::asio::ssl::context>& tls_context,
              const std::string& address, const std::string& refusal = {});

}  // namespace vexa::net::detail
