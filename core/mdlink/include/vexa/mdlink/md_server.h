// The reference market-data server: serves the rows of the simulated
// exchange, or of a recorded data folder for the symbols it covers, to the
// market-data sessions of engines over the protocol of md_protocol.h. Each
// client has its own subscriptions; its requests are answered in order, in
// pages made and sent as fast as the client reads them, and read no faster
// than they are answered (the rest wait in the client's socket), so that a
// client holds about its send queue of the server's memory, whatever it asks
// for and however many requests it sends. The live rows of a series are read
// and encoded once for all the clients that follow it, and a round of pushes
// lets the requests that came meanwhile be answered as it goes.
// Runs on the caller's io_context.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vexa/net/connection_limits.h"
#include "vexa/net/tls.h"

namespace vexa::mdlink {

// The most K-line series (symbol and duration) one client may subscribe by
// default, beyond its quote and tick feeds (one of each a symbol at most):
// a strategy following every contract of the catalogue with a K-line series
// or two beside stays well below it, and a client at the bound holds some
// 11 MB of the server's memory (measured: about 550 bytes a series).
inline constexpr size_t kDefaultMaxFeeds = 20000;

struct MdServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  std::optional<net::TlsServerSettings> tls;
  // The package data (instrument catalogue and calendar).
  std::string run_path;
  // A recorded data folder (see vexa/market/recorded_data.h); empty: none.
  std::string data_folder;
  // The server's clock: the wall clock, or this time (epoch ns) at start,
  // moving with the wall clock.
  int64_t start_time = 0;
  // The wall-clock moment at which the clock read `start_time` (0: the
  // server's start), so that processes started apart share one clock.
  int64_t clock_origin = 0;
  // The most K-line series one client may subscribe beyond its quote and
  // tick feeds: a subscription to another beyond it is refused.
  size_t max_feeds = kDefaultMaxFeeds;
  // What its clients may hold of it (connections, time, unsent bytes).
  net::ConnectionLimits limits;
};

class MdServer {
 public:
  // Loads the catalogue and opens the data folder; throws std::runtime_error
  // with the reason when either fails.
  MdServer(boost::asio::io_context& io, MdServerOptions options);
  ~MdServer();
  MdServer(const MdServer&) = delete;
  MdServer& operator=(const MdServer&) = delete;

  // Binds and listens; throws std::runtime_error on failure.
  void Start();
  uint16_t Port() const;
  // Closes every connection; idempotent.
  void Stop();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexa::mdlink
