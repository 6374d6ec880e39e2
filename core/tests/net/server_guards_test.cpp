// What a listener refuses or drops so that a web page, a slow or greedy
// client or a silent server cannot hurt the process: upgrades from browser
// pages, plain listening beyond loopback, oversized frames, unread answers
// piling up, connections beyond the limit; and the client noticing a server
// that stopped answering.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

WebsocketServer::Callbacks Echo() {
  return {nullptr, [](const auto& session, std::string message) { session->Send(message); },
          nullptr};
}

struct OriginCase {
  const char* name;
  bool browser_clients;
  std::optional<std::string> origin;
  unsigned status;
};

TEST(ServerGuards, UpgradeFromABrowserPageOnlyWhereBrowsersAreServed) {
  const OriginCase cases[] = {
      {"program", false, std::nullopt, 101},
      {"page", false, "http://evil.example", 403},
      {"own page", false, "http://127.0.0.1:8000", 403},
      {"page where served", true, "http://127.0.0.1:8000", 101},
      {"program where pages are served", true, std::nullopt, 101},
  };
  IoThread io;
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.name);
    WebsocketServerOptions options;
    options.browser_clients = c.browser_clients;
    WebsocketServer server(io.Io(), options, Echo());
    server.Start();
    RawClient client;
    EXPECT_EQ(client.Open(server.Port(), c.origin), c.status);
  }
}

TEST(ServerGuards, PlainListeningOnlyOnLoopback) {
  IoThread io;
  for (const char* host : {"0.0.0.0", "::"}) {
    SCOPED_TRACE(host);
    WebsocketServerOptions options;
    options.host = host;
    WebsocketServer server(io.Io(), options, {});
    try {
      server.Start();
      ADD_FAILURE() << "a plain listener started on " << host;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), msg::kPlainListenNotLoopback + std::string(host));
    }
  }
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
    SCOPED_TRACE(host);
    WebsocketServerOptions options;
    options.host = host;
    WebsocketServer server(io.Io(), options, {});
    EXPECT_NO_THROW(server.Start());
  }
}

TEST(ServerGuards, FrameBeyondTheDefaultCapEndsTheConnection) {
  IoThread io;
  const std::size_t cap = WebsocketServerOptions{}.max_message_bytes;
  EXPECT_EQ(cap, 1u << 20);
  Events received;
  WebsocketServer server(io.Io(), {},
                         {nullptr, [&](const auto&, std::string m) { received.Add(m); }, nullptr});
  server.Start();
  RawClient client;
  ASSERT_EQ(client.Open(server.Port()), 101u);
  client.ws.write(boost::asio::buffer(std::string(cap, 'a')));
  ASSERT_TRUE(received.WaitCount(1));
  beast::error_code ec;
  client.ws.write(boost::asio::buffer(std::string(cap + 1, 'b')), ec);
  beast::flat_buffer buffer;
  client.ws.read(buffer, ec);
  EXPECT_TRUE(ec) << "the connection stayed open";
  EXPECT_EQ(received.All().size(), 1u);
}

TEST(ServerGuards, ReaderThatLetsAnswersPileUpIsDroppedWithANotice) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits.max_queued_bytes = 1 << 20;
  Events notices;
  options.on_notice = [&notices](const std::string& text) { notices.Add(text); };
  Events closed;
  std::shared_ptr<WebsocketSession> opened;
  std::promise<void> open;
  WebsocketServer server(io.Io(), options,
                         {[&](const auto& session) {
                            opened = session;
                            open.set_value();
                          },
                          nullptr, [&closed](uint64_t) { closed.Add("close"); }});
  server.Start();
  RawClient client;  // never reads
  ASSERT_EQ(client.Open(server.Port()), 101u);
  ASSERT_EQ(open.get_future().wait_for(5s), std::future_status::ready);
  // Far more than the socket buffers take: the rest waits in the queue.
  const std::string chunk(64 << 10, 'x');
  for (int i = 0; i < 400 && closed.All().empty(); ++i) {
    opened->Send(chunk);
    if (i % 16 == 15) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(closed.WaitCount(1));
  ASSERT_TRUE(notices.WaitCount(1));
  EXPECT_TRUE(StartsWith(notices.All()[0], msg::kSlowReaderDropped)) << notices.All()[0];
  // A message sent from this thread counts from the call until the server's
  // thread has taken it: the last sends before the drop was seen may still
  // be on their way.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (opened->QueuedBytes() > options.limits.max_queued_bytes &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LE(opened->QueuedBytes(), options.limits.max_queued_bytes);
}

struct BurstCase {
  const char* name;
  int count;
  std::size_t size;
  bool dropped;
};

// The answers of one request, all queued before the first is written: the
// cap counts each with its overhead (64 bytes), so a burst of small ones
// whose bytes alone fit far below it is dropped all the same.
TEST(ServerGuards, CapCountsEachQueuedMessageWithItsOverhead) {
  const BurstCase cases[] = {
      {"small ones whose cost fits", 12'000, 16, false},                    // 960,000 bytes of cost
      {"small ones whose bytes fit but not their cost", 14'000, 16, true},  // 224,000 bytes
      {"large ones that fit", 15, 64 << 10, false},
      {"large ones whose bytes do not fit", 17, 64 << 10, true},
  };
  IoThread io;
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(c.name);
    WebsocketServerOptions options;
    options.limits.max_queued_bytes = 1 << 20;
    Events notices;
    options.on_notice = [&notices](const std::string& text) { notices.Add(text); };
    Events closed;
    WebsocketServer server(io.Io(), options,
                           {nullptr,
                            [&c](const auto& session, std::string) {
                              for (int i = 0; i < c.count; ++i) {
                                session->Send(std::string(c.size, 'x'));
                              }
                            },
                            [&closed](uint64_t) { closed.Add("close"); }});
    server.Start();
    RawClient client;
    ASSERT_EQ(client.Open(server.Port()), 101u);
    client.ws.write(boost::asio::buffer(std::string("burst")));
    int received = 0;
    beast::error_code ec;
    for (; received < c.count; ++received) {
      beast::flat_buffer buffer;
      client.ws.read(buffer, ec);
      if (ec) break;
    }
    if (c.dropped) {
      EXPECT_TRUE(ec) << "the connection stayed open";
      EXPECT_LT(received, c.count);
      ASSERT_TRUE(notices.WaitCount(1));
      EXPECT_TRUE(StartsWith(notices.All()[0], msg::kSlowReaderDropped)) << notices.All()[0];
    } else {
      EXPECT_EQ(received, c.count);
      EXPECT_TRUE(notices.All().empty());
      EXPECT_TRUE(closed.All().empty());
    }
  }
}

TEST(ServerGuards, ConnectionsBeyondTheLimitAreClosed) {
  IoThread io;
  WebsocketServerOptions options;
  options.limits.max_connections = 2;
  Events notices;
  options.on_notice = [&notices](const std::string& text) { notices.Add(text); };
  // Every session holds something: none gives way.
  WebsocketServer::Callbacks callbacks = Echo();
  callbacks.on_open = [](const auto& session) { session->Holds(true); };
  WebsocketServer server(io.Io(), options, callbacks);
  server.Start();
  RawClient first, second, third;
  EXPECT_EQ(first.Open(server.Port()), 101u);
  EXPECT_EQ(second.Open(server.Port()), 101u);
  // Echoed: both sessions are open, and hold.
  for (RawClient* client : {&first, &second}) {
    client->ws.write(boost::asio::buffer(std::string("x")));
    beast::flat_buffer echo;
    client->ws.read(echo);
  }
  // Refused with the cap it met.
  EXPECT_EQ(third.Open(server.Port()), 503u);
  EXPECT_EQ(third.answer, msg::kTooManyConnections + std::string("2"));
  ASSERT_TRUE(notices.WaitCount(1));
  EXPECT_EQ(notices.All()[0], msg::kTooManyConnections + std::string("2"));
  // A place freed is taken again.
  EXPECT_TRUE(testing::TakesThePlaceOf(first, server.Port()));
}

// Every descriptor of the process in use: the accepts fail. The acceptor
// waits between its tries instead of spinning, says so once, and serves the
// waiting client once a descriptor is free again.
TEST(ServerGuards, FailingAcceptsBackOffUntilDescriptorsAreFree) {
  IoThread io;
  WebsocketServerOptions options;
  Events notices;
  options.on_notice = [&notices](const std::string& text) { notices.Add(text); };
  WebsocketServer server(io.Io(), options, Echo());
  server.Start();

  RawClient client;
  // UBSan checks a virtual call by reading the object's type through a pipe
  // of its own, which it cannot open once every descriptor is taken. So the
  // io thread runs its reactor, and the error text of EMFILE is read, before.
  std::promise<void> reactor_ran;
  boost::asio::steady_timer tick(io.Io(), 1ms);
  tick.async_wait([&reactor_ran](const boost::system::error_code&) { reactor_ran.set_value(); });
  reactor_ran.get_future().wait();
  EXPECT_FALSE(
      boost::system::error_code(EMFILE, boost::system::system_category()).message().empty());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd = dup(0); fd >= 0; fd = dup(0)) taken.push_back(fd);
  ASSERT_FALSE(taken.empty());
  // The last free descriptor goes to the client; the server has none left.
  close(taken.back());
  taken.pop_back();
  client.ws.next_layer().connect(
      tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.Port()));

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(500ms);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);

  auto cpu_ms = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
  };
  EXPECT_LT(cpu_ms(after) - cpu_ms(before), 100.0) << "the acceptor spun";
  ASSERT_TRUE(notices.WaitCount(1));
  EXPECT_TRUE(StartsWith(notices.All()[0], msg::kAcceptFailed)) << notices.All()[0];
  EXPECT_EQ(notices.All().size(), 1u);
  client.ws.handshake("127.0.0.1", "/");
  client.ws.write(boost::asio::buffer(std::string("back")));
  beast::flat_buffer buffer;
  client.ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "back");
}

TEST(ServerGuards, ClientNoticesAServerThatStoppedAnswering) {
  IoThread server_io;
  IoThread client_io;
  WebsocketServer server(server_io.Io(), {}, Echo());
  server.Start();
  Events events;
  auto client = WebsocketClient::Create(
      client_io.Io(),
      {.url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/", .idle_timeout = 400ms},
      {[&events] { events.Add("open"); }, [&events](std::string m) { events.Add("message " + m); },
       [&events](std::string reason) { events.Add("close " + reason); }});
  client->Connect();
  ASSERT_TRUE(events.WaitCount(1));
  // Quiet but answering: the pings keep the connection open.
  std::this_thread::sleep_for(1200ms);
  client->Send("still there");
  ASSERT_TRUE(events.WaitCount(2));
  EXPECT_EQ(events.All()[1], "message still there");
  // The server's thread stops, as a stopped process would: nothing answers.
  std::promise<void> resume;
  boost::asio::post(server_io.Io(), [future = resume.get_future()]() mutable { future.wait(); });
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(events.WaitCount(3, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  EXPECT_TRUE(StartsWith(events.All()[2], std::string("close ") + msg::kConnectionLost))
      << events.All()[2];
  resume.set_value();
}

}  // namespace
}  // namespace vexa::net
