/*
 * Tests the plain ws path of WebsocketServer and WebsocketClient over loopback, with server and
 * clients sharing one IoThread. Server and client callbacks turn each event into a string in an
 * Events log. The test thread waits on those logs with WaitCount and then compares whole
 * sequences. Between them the tests cover queuing before open, message order under concurrent
 * senders, pausing and resuming reads, connect and upgrade timeouts, callback silence after close
 * or stop, upgrade filtering and plain HTTP answers. Get makes one raw HTTP request so a test can
 * check a status code directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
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
using testing::StartsWith;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// A server answering every message with "echo:" + message.
WebsocketServer::Callbacks EchoCallbacks(Events& events) {
  // Callbacks go in the order open, message, close. Open records the upgrade target, so a test can
  // check that the path and query reach the server unchanged. Close ignores its uint64_t argument
  // and records only "close".
  return {
      [&events](const auto& session) { events.Add("open " + session->UpgradeRequest().target); },
      [](const auto& session, std::string message) { session->Send("echo:" + message); },
      [&events](uint64_t) { events.Add("close"); },
  };
}

// Each client event becomes one string, "open", "message <text>" or "close <reason>", so a test
// can check the whole history with a single vector comparison.
WebsocketClient::Callbacks RecordingCallbacks(Events& events) {
  return {
      [&events] { events.Add("open"); },
      [&events](std::string message) { events.Add("message " + message); },
      [&events](std::string reason) { events.Add("close " + reason); },
  };
}

std::string Url(const WebsocketServer& server, const std::string& target = "/") {
  return "ws://127.0.0.1:" + std::to_string(server.Port()) + target;
}

TEST(Websocket, PlainRoundTripAndPeerClose) {
  IoThread io;
  Events server_events;
  WebsocketServer server(io.Io(), {}, EchoCallbacks(server_events));
  server.Start();
  // With default options Start must leave a nonzero listening port, because Url builds every
  // client address from it.
  ASSERT_NE(server.Port(), 0);

  Events events;
  auto client = WebsocketClient::Create(io.Io(), {.url = Url(server, "/feed?x=1")},
                                        RecordingCallbacks(events));
  // This message is sent before Connect, so it must wait for the open. Its echo is therefore the
  // second event, and WaitCount(2) covers the open plus that echo.
  client->Send("queued before open");
  client->Connect();
  ASSERT_TRUE(events.WaitCount(2));
  client->Send("hello");
  ASSERT_TRUE(events.WaitCount(3));
  EXPECT_TRUE(client->IsOpen());
  EXPECT_EQ(events.All(), (std::vector<std::string>{"open", "message echo:queued before open",
                                                    "message echo:hello"}));
  EXPECT_EQ(server_events.All().front(), "open /feed?x=1");

  // The server shutting down must reach the client as a fourth event, a close whose reason is
  // exactly kPeerClosed, after which IsOpen is false.
  server.Stop();
  ASSERT_TRUE(events.WaitCount(4));
  EXPECT_EQ(events.All().back(), std::string("close ") + msg::kPeerClosed);
  EXPECT_FALSE(client->IsOpen());
}

TEST(Websocket, RefusedAddressReportsThroughOnClose) {
  IoThread io;
  Events events;
  // Plain ws to an address outside loopback must end with a single close event carrying
  // kPlainNotLoopback, with no open before it.
  auto client =
      WebsocketClient::Create(io.Io(), {.url = "ws://192.0.2.1/"}, RecordingCallbacks(events));
  client->Connect();
  ASSERT_TRUE(events.WaitCount(1));
  EXPECT_EQ(events.All(),
            (std::vector<std::string>{std::string("close ") + msg::kPlainNotLoopback}));
}

TEST(Websocket, SendFromTwoThreadsKeepsMessagesWholeAndInOrder) {
  constexpr int kPerThread = 300;
  IoThread io;
  Events server_events;
  std::mutex mutex;
  std::vector<std::string> received;
  WebsocketServer server(io.Io(), {},
                         {nullptr,
                          [&](const auto&, std::string message) {
                            // The handler runs on the io thread while the test thread reads
                            // received afterwards, so both sides take this mutex.
                            std::lock_guard lock(mutex);
                            received.push_back(std::move(message));
                            // 2 * kPerThread is 600, so the "all" event fires exactly once, when
                            // the last message from either sender has arrived.
                            if (received.size() == 2 * kPerThread) {
                              server_events.Add("all");
                            }
                          },
                          nullptr});
  server.Start();
  Events events;
  auto client = WebsocketClient::Create(io.Io(), {.url = Url(server)}, RecordingCallbacks(events));
  client->Connect();
  ASSERT_TRUE(events.WaitCount(1));

  auto send = [&client](char name) {
    for (int i = 0; i < kPerThread; ++i) {
      // Long enough to take several socket writes.
      client->Send(std::string(1, name) + std::to_string(i) + ":" + std::string(3000, name));
    }
  };
  std::thread a(send, 'a');
  std::thread b(send, 'b');
  a.join();
  b.join();
  ASSERT_TRUE(server_events.WaitCount(1));

  std::lock_guard lock(mutex);
  // Messages from the two senders may interleave, but next makes each sender's indices appear as
  // 0, 1, 2 and so on. The filler check shows that no message picked up bytes from the other
  // thread.
  std::map<char, int> next;
  for (const std::string& message : received) {
    char name = message.front();
    std::size_t colon = message.find(':');
    // This slice takes the digits between the letter and the colon. For "a17:…" colon is 3, so
    // substr(1, 2) gives "17".
    EXPECT_EQ(std::stoi(message.substr(1, colon - 1)), next[name]++);
    EXPECT_EQ(message.substr(colon + 1), std::string(3000, name));
  }
  EXPECT_EQ(next['a'], kPerThread);
  EXPECT_EQ(next['b'], kPerThread);
}

TEST(Websocket, PausedSessionReadsNoMoreUntilResumedButStillWrites) {
  IoThread io;
  Events server_events;
  std::mutex mutex;
  std::shared_ptr<WebsocketSession> paused;
  WebsocketServer server(
      io.Io(), {},
      {nullptr,
       [&](const std::shared_ptr<WebsocketSession>& session, std::string message) {
         if (message == "pause") {
           // Reading pauses inside the handler. The session is kept under the mutex so the test
           // thread can resume it later.
           session->PauseReading();
           std::lock_guard lock(mutex);
           paused = session;
         }
         // The echo is sent even while paused, showing that pausing stops reads but not writes.
         session->Send("echo:" + message);
         server_events.Add(std::move(message));
       },
       nullptr});
  server.Start();
  Events events;
  auto client = WebsocketClient::Create(io.Io(), {.url = Url(server)}, RecordingCallbacks(events));
  // All three messages are queued before Connect, so they reach the server back to back. Only
  // "pause" may be handled before the resume.
  for (const char* message : {"pause", "a", "b"}) client->Send(message);
  client->Connect();
  ASSERT_TRUE(events.WaitCount(2));
  // The 200 ms gives a wrongly continuing read time to deliver "a" or "b" before the checks below.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_events.All(), (std::vector<std::string>{"pause"}));
  EXPECT_EQ(events.All(), (std::vector<std::string>{"open", "message echo:pause"}));

  std::shared_ptr<WebsocketSession> session;
  {
    std::lock_guard lock(mutex);
    session = paused;
  }
  // Twice: a read already pending is not started again.
  session->ResumeReading();
  session->ResumeReading();
  // The server must log pause, a and b. The client must see four events: open plus three echoes.
  ASSERT_TRUE(server_events.WaitCount(3));
  ASSERT_TRUE(events.WaitCount(4));
  EXPECT_EQ(server_events.All(), (std::vector<std::string>{"pause", "a", "b"}));
  EXPECT_EQ(events.All().back(), "message echo:b");
}

// A handler that pauses and resumes reading while it answers (a server whose
// send queue filled and drained meanwhile) reads every later message once
// and whole, in order.
TEST(Websocket, ReadingResumedInsideTheHandlerReadsEachMessageOnce) {
  IoThread io;
  Events server_events;
  WebsocketServer server(
      io.Io(), {},
      {nullptr,
       [&](const std::shared_ptr<WebsocketSession>& session, std::string message) {
         // Pausing and resuming within one handler call must neither skip a message nor start a
         // second, overlapping read.
         session->PauseReading();
         session->ResumeReading();
         server_events.Add(std::move(message));
       },
       nullptr});
  server.Start();
  Events events;
  auto client = WebsocketClient::Create(io.Io(), {.url = Url(server)}, RecordingCallbacks(events));
  std::vector<std::string> sent;
  // Sizes come from i * 37 % 5000, so they vary widely. For example, i=135 gives 4995 filler bytes
  // and i=136 gives 32.
  for (int i = 0; i < 200; ++i) sent.push_back(std::to_string(i) + std::string(i * 37 % 5000, 'x'));
  for (const std::string& message : sent) client->Send(message);
  client->Connect();
  ASSERT_TRUE(server_events.WaitCount(sent.size()));
  // Waiting after the count is reached lets any duplicate reads show up as extra entries, which
  // the equality check would catch.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_events.All(), sent);
}

TEST(Websocket, ConnectToClosedPortFailsWithinTheTimeout) {
  IoThread io;
  uint16_t port;
  {
    // Binding port 0 picks a free port. The acceptor closes at the end of this scope, so nothing
    // listens on that port when the client connects.
    tcp::acceptor probe(io.Io(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  Events events;
  auto started = std::chrono::steady_clock::now();
  auto client = WebsocketClient::Create(
      io.Io(), {.url = "ws://127.0.0.1:" + std::to_string(port) + "/", .connect_timeout = 2s},
      RecordingCallbacks(events));
  client->Connect();
  // The 5 s wait and the 3 s bound together show the failure arrived around the 2 s
  // connect_timeout, not after some longer system timeout.
  ASSERT_TRUE(events.WaitCount(1, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // StartsWith is used because the reason may carry detail after kConnectFailed.
  EXPECT_TRUE(StartsWith(events.All()[0], std::string("close ") + msg::kConnectFailed));
}

TEST(Websocket, SilentServerHitsTheConnectTimeout) {
  IoThread io;
  // Listens, so the TCP connect succeeds, but never answers the upgrade.
  tcp::acceptor silent(io.Io(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  Events events;
  auto started = std::chrono::steady_clock::now();
  auto client = WebsocketClient::Create(
      io.Io(),
      {.url = "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/",
       .connect_timeout = 300ms},
      RecordingCallbacks(events));
  client->Connect();
  ASSERT_TRUE(events.WaitCount(1, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // Here TCP connects but the upgrade never gets a reply, so the 300 ms connect_timeout must also
  // cover the upgrade and report exactly kConnectTimeout.
  EXPECT_EQ(events.All(), (std::vector<std::string>{std::string("close ") + msg::kConnectTimeout}));
}

TEST(Websocket, NoCallbackAfterStopOrClose) {
  IoThread io;
  std::atomic<bool> server_stopped{false};
  std::atomic<int> late_calls{0};
  Events opened;
  WebsocketServer server(io.Io(), {},
                         {[&](const auto&) {
                            // A server callback counts as late only once server_stopped is set,
                            // just after Stop returns.
                            late_calls += server_stopped ? 1 : 0;
                            opened.Add("server open");
                          },
                          [&](const auto& session, std::string message) {
                            late_calls += server_stopped ? 1 : 0;
                            session->Send(message);
                          },
                          [&](uint64_t) { late_calls += server_stopped ? 1 : 0; }});
  server.Start();
  // Clients 0 and 1 are closed (by Close and by destruction); client 2 stays
  // and hears the server's close.
  constexpr int kClients = 3;
  std::atomic<bool> closed[kClients] = {false, false, false};
  Events kept_client;
  std::vector<std::shared_ptr<WebsocketClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    // late accepts any arguments, so it serves both as the message callback and inside the close
    // callback.
    auto late = [&, i](auto&&...) { late_calls += closed[i] ? 1 : 0; };
    clients.push_back(WebsocketClient::Create(io.Io(), {.url = Url(server)},
                                              {[&opened] { opened.Add("client open"); }, late,
                                               [&, i, late](std::string reason) {
                                                 late();
                                                 // Only client 2, which is never closed locally,
                                                 // records its close reason.
                                                 if (i == kClients - 1) {
                                                   kept_client.Add(reason);
                                                 }
                                               }}));
    clients.back()->Connect();
  }
  // Each client produces two entries, a server open and a client open, so 2 * kClients means every
  // connection is up.
  ASSERT_TRUE(opened.WaitCount(2 * kClients));
  // Traffic keeps flowing while everything closes.
  for (auto& client : clients) {
    for (int i = 0; i < 50; ++i) {
      client->Send("ping");
    }
  }
  clients[0]->Close();
  closed[0] = true;
  // This drops the test's reference to client 1, which is closed by destruction rather than by
  // Close.
  clients[1].reset();
  closed[1] = true;
  server.Stop();
  server_stopped = true;
  ASSERT_TRUE(kept_client.WaitCount(1));
  // The kept client must hear the server stop as exactly kPeerClosed.
  EXPECT_EQ(kept_client.All()[0], msg::kPeerClosed);
  // The pause gives any late callback time to run before late_calls is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(late_calls, 0);
  EXPECT_FALSE(clients[0]->IsOpen());
}

// A server that stops accepting refuses new connections and keeps serving
// the open ones.
TEST(Websocket, StopAcceptingKeepsTheOpenSessions) {
  IoThread io;
  Events server_events;
  WebsocketServer server(io.Io(), {}, EchoCallbacks(server_events));
  server.Start();
  Events kept;
  auto open = WebsocketClient::Create(io.Io(), {.url = Url(server)}, RecordingCallbacks(kept));
  open->Connect();
  ASSERT_TRUE(kept.WaitCount(1));

  // After StopAccepting the existing session must still echo, while a new client must fail to
  // connect.
  server.StopAccepting();
  open->Send("after");
  ASSERT_TRUE(kept.WaitCount(2));
  EXPECT_EQ(kept.All(), (std::vector<std::string>{"open", "message echo:after"}));
  Events late;
  auto refused = WebsocketClient::Create(io.Io(), {.url = Url(server), .connect_timeout = 2s},
                                         RecordingCallbacks(late));
  refused->Connect();
  ASSERT_TRUE(late.WaitCount(1, 5s));
  EXPECT_TRUE(StartsWith(late.All()[0], std::string("close ") + msg::kConnectFailed))
      << late.All()[0];
  // The server logged just the first session's open, so the refused client never reached the open
  // callback.
  EXPECT_EQ(server_events.All(), (std::vector<std::string>{"open /"}));
  server.Stop();
}

TEST(Websocket, UpgradeFilterRefusesWith403) {
  IoThread io;
  WebsocketServerOptions options;
  std::map<std::string, std::string> seen_headers;
  // The client sends "Authorization" but the filter looks up "authorization", so the headers map
  // must hold lowercase names. The last map seen is kept for the check below.
  options.accept_upgrade = [&seen_headers](const HttpRequestView& request) {
    seen_headers = request.headers;
    auto token = request.headers.find("authorization");
    return token != request.headers.end() && token->second == "Bearer good";
  };
  Events server_events;
  WebsocketServer server(io.Io(), options, EchoCallbacks(server_events));
  server.Start();

  // A raw handshake shows the status of the refusal.
  boost::asio::io_context raw;
  beast::websocket::stream<tcp::socket> ws(raw);
  ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.Port()));
  beast::websocket::response_type response;
  beast::error_code ec;
  // A raw beast handshake without the header fails, and the response it returns exposes the 403
  // status.
  ws.handshake(response, "127.0.0.1", "/", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(response.result_int(), 403);

  struct TokenCase {
    const char* token;
    bool opens;
  };
  for (TokenCase c : {TokenCase{"Bearer bad", false}, TokenCase{"Bearer good", true}}) {
    SCOPED_TRACE(c.token);
    Events events;
    auto client = WebsocketClient::Create(
        io.Io(), {.url = Url(server), .headers = {{"Authorization", c.token}}},
        RecordingCallbacks(events));
    client->Connect();
    ASSERT_TRUE(events.WaitCount(1));
    if (c.opens) {
      EXPECT_EQ(events.All()[0], "open");
    } else {
      // A refused upgrade reaches the client as a close starting with kUpgradeFailed, never as an
      // open.
      EXPECT_TRUE(StartsWith(events.All()[0], std::string("close ") + msg::kUpgradeFailed));
    }
    // The header reached the filter in both cases, whether it was accepted or refused.
    EXPECT_EQ(seen_headers["authorization"], c.token);
  }
}

std::pair<int, std::string> Get(uint16_t port, const std::string& target) {
  boost::asio::io_context raw;
  beast::tcp_stream stream(raw);
  stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  // Version 11 is HTTP/1.1, which requires the Host header set next.
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  // The result pairs the status code with the response body.
  return {response.result_int(), response.body()};
}

TEST(Websocket, HttpHandlerAnswersGetRequests) {
  IoThread io;
  WebsocketServerOptions options;
  options.http_handler = [](const HttpRequestView& request) {
    HttpResponse response;
    // Any other method or target returns a default HttpResponse, which the test below expects to
    // answer as 404.
    if (request.method == "GET" && request.target == "/hello") {
      response.status = 200;
      response.body = "hi there";
    }
    return response;
  };
  WebsocketServer server(io.Io(), options, {});
  server.Start();
  EXPECT_EQ(Get(server.Port(), "/hello"), (std::pair<int, std::string>{200, "hi there"}));
  EXPECT_EQ(Get(server.Port(), "/missing").first, 404);

  // A server without an http_handler must also answer a plain GET with 404.
  WebsocketServer bare(io.Io(), {}, {});
  bare.Start();
  EXPECT_EQ(Get(bare.Port(), "/hello").first, 404);
}

TEST(Websocket, StartReportsABusyPort) {
  IoThread io;
  WebsocketServer first(io.Io(), {}, {});
  first.Start();
  WebsocketServerOptions options;
  // Reusing the first server's port must make Start throw std::runtime_error.
  options.port = first.Port();
  WebsocketServer second(io.Io(), options, {});
  EXPECT_THROW(second.Start(), std::runtime_error);
}

}  // namespace
}  // namespace vexa::net
