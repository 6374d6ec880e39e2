// The limits that keep a few clients from taking a listener: sessions that
// sit idle (paused or not) or never log in are closed, one address gets so
// many connections and no more, and a client that shows it is there keeps
// its session.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "net/net_test_support.h"
#include "vexa/net/net_messages.h"
#include "vexa/net/websocket_client.h"
#include "vexa/net/websocket_server.h"

namespace vexa::net {
namespace {

using namespace std::chrono_literals;
using testing::Events;
using testing::IoThread;
using testing::RawClient;
using testing::StartsWith;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr auto kIdle = 400ms;
constexpr std::string_view kLogin = "login";

ConnectionLimits Limits(std::chrono::milliseconds idle, std::chrono::milliseconds login = {}) {
  ConnectionLimits limits;
  limits.idle_timeout = idle;
  limits.login_deadline = login;
  return limits;
}

// A client's conduct over 3 idle time-outs, and whether the server closes
// its session for it.
struct IdleCase {
  const char* name;
  enum class Conduct { kSilent, kPaused, kPings, kSends, kReadsPushes } conduct;
  bool closed;
};

TEST(ConnectionLimits, IdleSessionsAreClosedPausedOrNot) {
  using Conduct = IdleCase::Conduct;
  const IdleCase cases[] = {
      {"sends nothing", Conduct::kSilent, true},
      {"paused, not reading its answers", Conduct::kPaused, true},
      {"pings of its own", Conduct::kPings, false},
      {"sends messages", Conduct::kSends, false},
      {"reads what the server pushes", Conduct::kReadsPushes, false},
  };
  IoThread io;
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.name);
    WebsocketServerOptions options;
    options.limits = Limits(kIdle);
    Events notices;
    options.on_notice = [&notices](const std::string& text) { notices.Add(text); };
    std::promise<std::shared_ptr<WebsocketSession>> opened;
    WebsocketServer server(io.Io(), options,
                           {[&opened](const auto& session) { opened.set_value(session); },
                            [&c](const auto& session, std::string) {
                              if (c.conduct == Conduct::kPaused) {
                                session->PauseReading();
                                // Far more than the socket buffers take.
                                for (int i = 0; i < 64; ++i)
                                  session->Send(std::string(64 << 10, 'a'));
                              }
                            },
                            nullptr});
    server.Start();
    RawClient client;
    ASSERT_EQ(client.Open(server.Port()), 101u);
    auto session = opened.get_future().get();
    if (c.conduct == Conduct::kPaused) {
      client.ws.write(boost::asio::buffer(std::string("ask")));
    }
    const auto end = std::chrono::steady_clock::now() + 3 * kIdle;
    beast::error_code ec;
    while (std::chrono::steady_clock::now() < end && !ec) {
      std::this_thread::sleep_for(kIdle / 4);
      if (c.conduct == Conduct::kPings) client.ws.ping({}, ec);
      if (c.conduct == Conduct::kSends) client.ws.write(boost::asio::buffer(std::string("x")), ec);
      if (c.conduct == Conduct::kReadsPushes) {
        session->Send("push");
        beast::flat_buffer buffer;
        client.ws.read(buffer, ec);
      }
    }
    if (c.closed) {
      EXPECT_TRUE(client.EndsWithin(2s));
      ASSERT_TRUE(notices.WaitCount(1));
      EXPECT_TRUE(StartsWith(notices.All()[0], msg::kIdleClosed)) << notices.All()[0];
      EXPECT_EQ(server.Connections(), 0u);
    } else {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(notices.All().empty());
      EXPECT_EQ(server.Connections(), 1u);
    }
  }
}

TEST(ConnectionLimits, SessionNotLoggedInByItsDeadlineIsClosed) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits = Limits({}, kIdle);
  Events notices;
  options.on_notice = [&notices](const std::string& text) { notices.Add(text); };
  WebsocketServer server(io.Io(), options,
                         {nullptr,
                          [](const auto& session, const std::string& message) {
                            if (message == kLogin) session->LoggedIn();
                          },
                          nullptr});
  server.Start();
  RawClient stranger, member;
  ASSERT_EQ(stranger.Open(server.Port()), 101u);
  ASSERT_EQ(member.Open(server.Port()), 101u);
  member.ws.write(boost::asio::buffer(kLogin));
  // Busy, but not logged in: closed all the same.
  for (int i = 0; i < 4; ++i) {
    stranger.ws.write(boost::asio::buffer(std::string("order")));
    std::this_thread::sleep_for(kIdle / 4);
  }
  EXPECT_TRUE(stranger.EndsWithin(2s));
  ASSERT_TRUE(notices.WaitCount(1));
  EXPECT_TRUE(StartsWith(notices.All()[0], msg::kNotLoggedInClosed)) << notices.All()[0];
  std::this_thread::sleep_for(2 * kIdle);
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(notices.All().size(), 1u);
}

TEST(ConnectionLimits, OneAddressCannotTakeEverySlot) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits.max_connections = 4;
  options.limits.max_per_address = 2;
  options.limits.cap_loopback = true;
  Events notices;
  options.on_notice = [&notices](const std::string& text) { notices.Add(text); };
  // Every session holds something: none gives way.
  WebsocketServer server(
      io.Io(), options,
      {[](const auto& session) { session->Holds(true); },
       [](const auto& session, std::string text) { session->Send(text); }, nullptr});
  server.Start();
  RawClient first, second, third, elsewhere;
  EXPECT_EQ(first.Open(server.Port()), 101u);
  EXPECT_EQ(second.Open(server.Port()), 101u);
  // Echoed: both sessions are open, and hold.
  for (RawClient* client : {&first, &second}) {
    client->ws.write(boost::asio::buffer(std::string("x")));
    beast::flat_buffer echo;
    client->ws.read(echo);
  }
  EXPECT_EQ(third.Open(server.Port()), 503u);
  EXPECT_EQ(third.answer, msg::kTooManyFromAddress + std::string("127.0.0.1 (2)"));
  EXPECT_EQ(elsewhere.Open(server.Port(), std::nullopt, "127.0.0.2"), 101u);
  ASSERT_TRUE(notices.WaitCount(1));
  EXPECT_EQ(notices.All()[0], msg::kTooManyFromAddress + std::string("127.0.0.1 (2)"));
  // A place of the address freed is taken again.
  EXPECT_TRUE(testing::TakesThePlaceOf(first, server.Port()));
  EXPECT_EQ(notices.All().size(), 1u);
}

// Callbacks of a server whose sessions hold something once told "hold",
// answering "held".
WebsocketServer::Callbacks HoldOnRequest() {
  return {nullptr,
          [](const auto& session, const std::string& message) {
            if (message != "hold") return;
            session->Holds(true);
            session->Send("held");
          },
          nullptr};
}

// Tells the server `client` holds something and waits for its answer.
void Hold(RawClient& client) {
  client.ws.write(boost::asio::buffer(std::string("hold")));
  beast::flat_buffer held;
  client.ws.read(held);
}

// A full table: a connection holding nothing gives way to a new one, the
// oldest of the address with the most connections, and only of the
// newcomer's own address or a heavier one; without one the newcomer is
// refused with the cap it met. Peers on 127.0.0.2 and up.
TEST(ConnectionLimits, AConnectionHoldingNothingGivesWayWhenTheTableIsFull) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits.max_connections = 4;
  WebsocketServer server(io.Io(), options, HoldOnRequest());
  server.Start();
  RawClient peer[4];
  for (RawClient& client : peer) ASSERT_EQ(client.Open(server.Port(), {}, "127.0.0.2"), 101u);
  // The peer's pings hold nothing: a fresh client takes its oldest place.
  peer[0].ws.ping({});
  RawClient fresh;
  EXPECT_EQ(fresh.Open(server.Port(), {}, "127.0.0.3"), 101u);
  EXPECT_TRUE(peer[0].EndsWithin(5s));
  EXPECT_EQ(server.Connections(), 4u);
  // The peer re-opens: it takes a place of its own, not the fresh client's,
  // which holds nothing either.
  RawClient again;
  EXPECT_EQ(again.Open(server.Port(), {}, "127.0.0.2"), 101u);
  EXPECT_TRUE(peer[1].EndsWithin(5s));
  Hold(fresh);
  Hold(peer[2]);
  Hold(peer[3]);
  Hold(again);
  // Every place holds something: the next one is refused, saying why.
  RawClient late;
  EXPECT_EQ(late.Open(server.Port(), {}, "127.0.0.4"), 503u);
  EXPECT_EQ(late.answer, msg::kTooManyConnections + std::string("4"));
  EXPECT_TRUE(fresh.ws.is_open());
}

// A peer holding one place that holds nothing on each of many addresses
// keeps no client out, whatever the client holds already: on a full table
// the oldest such place gives way. Before, a client holding 2 places was
// refused, as the peer's addresses each held fewer. Peers on 127.0.0.2 and
// up.
TEST(ConnectionLimits, APeerSpreadOverAddressesGivesWay) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits.max_connections = 5;
  WebsocketServer server(io.Io(), options, HoldOnRequest());
  server.Start();
  RawClient user[4];
  ASSERT_EQ(user[0].Open(server.Port(), {}, "127.0.0.2"), 101u);
  ASSERT_EQ(user[1].Open(server.Port(), {}, "127.0.0.2"), 101u);
  Hold(user[0]);
  Hold(user[1]);
  RawClient peer[3];
  const char* peer_addresses[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(peer[i].Open(server.Port(), {}, peer_addresses[i]), 101u);
  // The user's fresh connections take the peer's places, the oldest first.
  for (int i = 2; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(user[i].Open(server.Port(), {}, "127.0.0.2"), 101u);
    EXPECT_TRUE(peer[i - 2].EndsWithin(5s));
    Hold(user[i]);
  }
  EXPECT_TRUE(peer[2].ws.is_open());
  EXPECT_EQ(server.Connections(), 5u);
}

// A refused client of the library says the cap the server met, not a
// network failure.
TEST(ConnectionLimits, ARefusedClientSaysTheCap) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits.max_connections = 1;
  WebsocketServer server(io.Io(), options,
                         {nullptr,
                          [](const auto& session, std::string text) {
                            session->Holds(true);
                            session->Send(text);
                          },
                          nullptr});
  server.Start();
  RawClient holder;
  ASSERT_EQ(holder.Open(server.Port()), 101u);
  holder.ws.write(boost::asio::buffer(std::string("hold")));
  beast::flat_buffer echo;
  holder.ws.read(echo);
  Events closed;
  auto client = WebsocketClient::Create(
      io.Io(), {.url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/"},
      {nullptr, nullptr, [&closed](std::string reason) { closed.Add(reason); }});
  client->Connect();
  ASSERT_TRUE(closed.WaitCount(1));
  EXPECT_EQ(closed.All()[0],
            std::string(msg::kUpgradeFailed) + msg::kTooManyConnections + std::string("1"));
}

// The login deadline counts from the TCP accept: a connection stalled in its
// upgrade request (as one stalled in its TLS handshake) is closed by it, not
// after the HTTP time-out.
TEST(ConnectionLimits, TheLoginDeadlineCountsFromTheAccept) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits = Limits({}, kIdle);
  WebsocketServer server(io.Io(), options, {});
  server.Start();
  boost::asio::io_context client_io;
  tcp::socket socket(client_io);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.Port()));
  boost::asio::write(socket, boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  const auto start = std::chrono::steady_clock::now();
  char byte = 0;
  beast::error_code ec;
  socket.read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The server closes the socket a moment before it takes the connection
  // out of its table.
  for (int i = 0; i < 100 && server.Connections() != 0u; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.Connections(), 0u);
}

// On loopback every local process may take any address: no cap there unless
// asked for, so 8 local clients all open under a cap of 2.
TEST(ConnectionLimits, LoopbackAddressesAreNotCapped) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits.max_per_address = 2;
  WebsocketServer server(io.Io(), options,
                         {[](const auto& session) { session->Holds(true); }, nullptr, nullptr});
  server.Start();
  RawClient clients[8];
  for (RawClient& client : clients) EXPECT_EQ(client.Open(server.Port()), 101u);
}

// The options of the server programs: every limit on by default, a value
// given on the command line taken, a bad one refused, others left alone.
TEST(ConnectionLimits, ProgramOptions) {
  const ConnectionLimits defaults = ServerProgramLimits();
  EXPECT_EQ(defaults.max_connections, 256u);
  EXPECT_EQ(defaults.max_per_address, 64u);
  EXPECT_EQ(defaults.idle_timeout, 120s);
  EXPECT_EQ(defaults.login_deadline, 10s);
  EXPECT_EQ(defaults.max_queued_bytes, 8u << 20);

  ConnectionLimits limits = defaults;
  EXPECT_EQ(TakeLimitOption("--max-connections", "12", false, limits), "");
  EXPECT_EQ(TakeLimitOption("--max-connections-per-address", "3", false, limits), "");
  EXPECT_EQ(TakeLimitOption("--idle-timeout", "30", false, limits), "");
  EXPECT_EQ(TakeLimitOption("--login-timeout", "5", true, limits), "");
  EXPECT_EQ(limits.max_connections, 12u);
  EXPECT_EQ(limits.max_per_address, 3u);
  EXPECT_EQ(limits.idle_timeout, 30s);
  EXPECT_EQ(limits.login_deadline, 5s);
  for (const char* bad : {"0", "86401", "99999999999999999999999", "-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        TakeLimitOption("--idle-timeout", bad, false, limits),
        "参数 --idle-timeout 的值 " + std::string(bad) + " 超出范围, 应为 1 到 86400 之间的整数");
  }
  for (const char* bad : {"1.5", "", "12x", "abc", " 5", "-", "--1", "-1.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        TakeLimitOption("--login-timeout", bad, true, limits),
        "参数 --login-timeout 的值 " + std::string(bad) + " 不是整数, 应为 1 到 86400 之间的整数");
  }
  EXPECT_EQ(TakeLimitOption("--login-timeout", "5", false, limits), std::nullopt);
  EXPECT_EQ(TakeLimitOption("--port", "5", true, limits), std::nullopt);
  EXPECT_EQ(LimitOptionsUsage(false).find("--login-timeout"), std::string::npos);
  EXPECT_NE(LimitOptionsUsage(true).find("--login-timeout N]  "), std::string::npos);
  EXPECT_NE(LimitOptionsUsage(false).find("--max-connections-per-address N]  "), std::string::npos);
}

}  // namespace
}  // namespace vexa::net
