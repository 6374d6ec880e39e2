// A client connection that ends before it opens leaves no operation pending:
// the io_context it runs on runs out of work at once instead of waiting for a
// time-out of the stream.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "net/net_test_support.h"
#include "vexa/net/websocket_client.h"
#include "vexa/net/websocket_server.h"

namespace vexa::net {
namespace {

using namespace std::chrono_literals;
using testing::Events;
using testing::IoThread;
using tcp = boost::asio::ip::tcp;

std::string LocalUrl(const char* scheme, uint16_t port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
}

struct EndCase {
  const char* name;
  // The server refuses the upgrade; otherwise it never answers it, and the
  // connect time-out or the client's Close ends the connection.
  bool refuse_upgrade;
  std::chrono::milliseconds connect_timeout;
  bool close_while_upgrading;
  // "wss": the silent server never answers the TLS handshake either, which
  // the connection ends while the handshake is under way.
  const char* scheme = "ws";
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class ClientRelease : public ::testing::TestWithParam<EndCase> {};

TEST_P(ClientRelease, IoContextRunReturnsPromptlyOnceTheConnectionEnds) {
  const EndCase& c = GetParam();
  IoThread server_io;
  WebsocketServerOptions refusing;
  refusing.accept_upgrade = [](const HttpRequestView&) { return false; };
  WebsocketServer server(server_io.Io(), refusing, {});
  // Listens, so the TCP connect succeeds, but never answers the upgrade.
  tcp::acceptor silent(server_io.Io(),
                       tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  uint16_t port = silent.local_endpoint().port();
  if (c.refuse_upgrade) {
    server.Start();
    port = server.Port();
  }

  boost::asio::io_context io;
  Events events;
  auto client = WebsocketClient::Create(
      io, {.url = LocalUrl(c.scheme, port), .connect_timeout = c.connect_timeout},
      {{}, {}, [&events](std::string reason) { events.Add("close " + reason); }});
  client->Connect();
  std::promise<void> ran_out;
  std::thread runner([&io, &ran_out] {
    io.run();
    ran_out.set_value();
  });
  if (c.close_while_upgrading) {
    std::this_thread::sleep_for(200ms);
    client->Close();
  } else {
    EXPECT_TRUE(events.WaitCount(1, 5s));
  }
  const bool returned = ran_out.get_future().wait_for(1s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "io_context::run() still busy after the connection ended";
  io.stop();
  runner.join();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ClientRelease,
    ::testing::Values(EndCase{"RefusedUpgrade", true, 5s, false},
                      EndCase{"ConnectTimeout", false, 300ms, false},
                      EndCase{"ClosedWhileUpgrading", false, 5s, true},
                      EndCase{"TlsHandshakeTimeout", false, 300ms, false, "wss"},
                      EndCase{"ClosedWhileTlsHandshaking", false, 5s, true, "wss"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::net
