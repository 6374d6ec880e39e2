// The shared state of a WebsocketServer: the acceptor, the live connections
// and the gate of the user's callbacks. Connections hold it weakly.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "callback_gate.h"
#include "vexa/net/websocket_server.h"

namespace vexa::net::detail {

using ServerGate = CallbackGate<WebsocketServer::Callbacks>;

// A connection the server closes on Stop.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  virtual void Close() = 0;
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
  // `address`: the client's IP address, counted against max_per_address.
  bool AddConnection(uint64_t serial, const std::shared_ptr<ServerConnection>& connection,
                     const std::string& address);
  void AddSession(const std::shared_ptr<WebsocketSession>& session);
  void Remove(uint64_t serial);
  // Passes a notice to the owner's on_notice, or writes it to standard error.
  void Notice(const std::string& text) const;

 private:
  void Accept();
  void OnAccepted(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  // False (the socket to be closed) when max_connections are served, or
  // max_per_address from `address`.
  bool HasRoom(const std::string& address);

  boost::asio::io_context& io_;
  const WebsocketServerOptions options_;
  ServerGate gate_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Spaces the accepts out after a failed one (no descriptor left).
  boost::asio::steady_timer backoff_;
  bool accept_failing_ = false;  // owned by the strand
  bool full_ = false;            // guarded by mutex_
  // A connection served and the address it comes from.
  struct Served {
    std::weak_ptr<ServerConnection> connection;
    std::string address;
  };
  // The connections served from one address, and whether one beyond the
  // cap was refused since it was last below (said once).
  struct AddressUse {
    std::size_t open = 0;
    bool refused = false;
  };
  std::shared_ptr<boost::asio::ssl::context> tls_context_;
  std::atomic<uint16_t> port_{0};
  std::atomic<uint64_t> last_serial_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::map<uint64_t, Served> connections_;
  std::map<std::string, AddressUse> addresses_;
  std::map<uint64_t, std::weak_ptr<WebsocketSession>> sessions_;
};

// Serves one accepted socket, of a client at `address`: HTTP requests until a
// websocket upgrade.
void ServePlain(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket,
                const std::string& address);
void ServeTls(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket,
              const std::shared_ptr<boost::asio::ssl::context>& tls_context,
              const std::string& address);

}  // namespace vexa::net::detail
