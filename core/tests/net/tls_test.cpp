#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "vexa/net/net_messages.h"
#include "vexa/net/websocket_client.h"
#include "vexa/net/websocket_server.h"

namespace vexa::net {
namespace {

using testing::Events;
using testing::IoThread;

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    trusted_ = new std::filesystem::path(testing::MakeTestCa("trusted"));
    other_ = new std::filesystem::path(testing::MakeTestCa("other"));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*trusted_);
    std::filesystem::remove_all(*other_);
    delete trusted_;
    delete other_;
  }

  // A TLS echo server on `host` with the trusted CA's certificate.
  std::unique_ptr<WebsocketServer> StartServer(const std::string& host) {
    WebsocketServerOptions options;
    options.host = host;
    options.tls =
        TlsServerSettings{(*trusted_ / "server.pem").string(), (*trusted_ / "server.key").string()};
    auto server = std::make_unique<WebsocketServer>(
        io_.Io(), options,
        WebsocketServer::Callbacks{
            nullptr, [](const auto& session, std::string message) { session->Send(message); },
            nullptr});
    server->Start();
    return server;
  }

  // The first event of a client that connects and sends "x".
  std::string FirstEvents(const std::string& url, const std::filesystem::path& ca) {
    Events events;
    auto client = WebsocketClient::Create(
        io_.Io(), {.url = url, .tls = {(ca / "ca.pem").string()}},
        {[&events] { events.Add("open"); },
         [&events](std::string message) { events.Add("message " + message); },
         [&events](std::string reason) { events.Add("close " + reason); }});
    client->Send("x");
    client->Connect();
    EXPECT_TRUE(
        events.WaitFor([](const auto& all) { return !all.empty() && (all.back() != "open"); }));
    std::string joined;
    for (const auto& event : events.All()) {
      joined += event + ";";
    }
    return joined;
  }

  static std::filesystem::path* trusted_;
  static std::filesystem::path* other_;
  IoThread io_;
};

std::filesystem::path* Tls::trusted_ = nullptr;
std::filesystem::path* Tls::other_ = nullptr;

TEST_F(Tls, VerifiedServerIsAccepted) {
  auto server = StartServer("127.0.0.1");
  std::string port = std::to_string(server->Port());
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(FirstEvents("wss://" + host + ":" + port + "/", *trusted_), "open;message x;");
  }
}

TEST_F(Tls, UntrustedCaOrWrongHostIsRefused) {
  auto server = StartServer("127.0.0.1");
  // The certificate names localhost and 127.0.0.1, not 127.0.0.2.
  auto elsewhere = StartServer("127.0.0.2");
  struct Case {
    std::string url;
    std::filesystem::path ca;
  };
  for (const Case& c : {Case{"wss://localhost:" + std::to_string(server->Port()), *other_},
                        Case{"wss://127.0.0.2:" + std::to_string(elsewhere->Port()), *trusted_}}) {
    SCOPED_TRACE(c.url);
    std::string events = FirstEvents(c.url, c.ca);
    EXPECT_EQ(events.rfind(std::string("close ") + msg::kTlsFailed, 0), 0u) << events;
  }
}

TEST_F(Tls, MissingCaFileIsReported) {
  auto server = StartServer("127.0.0.1");
  std::string events =
      FirstEvents("wss://localhost:" + std::to_string(server->Port()), "/nonexistent");
  EXPECT_EQ(events.rfind(std::string("close ") + msg::kTlsSetupFailed, 0), 0u) << events;
}

// TLS 1.2 clients that offer one suite each: the server takes forward-secret
// AEAD suites only (no static-RSA key exchange, no CBC with SHA-1 or SHA-2).
TEST_F(Tls, ServerTakesForwardSecretAeadSuitesOnly) {
  auto server = StartServer("127.0.0.1");
  struct Case {
    const char* suite;
    bool accepted;
  };
  const Case cases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-RSA-AES256-GCM-SHA384", true},
      {"ECDHE-RSA-CHACHA20-POLY1305", true},
      {"AES128-GCM-SHA256", false},
      {"AES256-GCM-SHA384", false},
      {"AES128-SHA", false},
      {"AES256-SHA256", false},
      {"ECDHE-RSA-AES128-SHA", false},
      {"ECDHE-RSA-AES256-SHA384", false},
      {"DHE-RSA-AES128-SHA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    boost::asio::io_context io;
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
    // Security level 0: the client offers the old suites too.
    ASSERT_EQ(SSL_CTX_set_cipher_list(context.native_handle(),
                                      (std::string(c.suite) + ":@SECLEVEL=0").c_str()),
              1);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, context);
    stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server->Port()});
    boost::system::error_code ec;
    stream.handshake(boost::asio::ssl::stream_base::client, ec);
    EXPECT_EQ(!ec, c.accepted) << ec.message();
    if (!ec) {
      EXPECT_STREQ(SSL_get_cipher_name(stream.native_handle()), c.suite);
      EXPECT_STREQ(SSL_get_version(stream.native_handle()), "TLSv1.2");
    }
  }
}

// Servers that share no TLS version or no suite with the client: the client
// says so, not that the certificate failed to verify.
TEST_F(Tls, VersionOrSuiteMismatchIsReportedAsSuch) {
  struct Case {
    const char* name;
    int version;  // the server's only one
    const char* suites;
  };
  const Case cases[] = {
      {"TLS 1.2 with CBC suites only", TLS1_2_VERSION, "AES128-SHA:ECDHE-RSA-AES128-SHA"},
      {"TLS 1.1 only", TLS1_1_VERSION, "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context server_io;
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(context.native_handle(), c.version);
    SSL_CTX_set_max_proto_version(context.native_handle(), c.version);
    ASSERT_EQ(SSL_CTX_set_cipher_list(context.native_handle(), c.suites), 1);
    context.use_certificate_chain_file((*trusted_ / "server.pem").string());
    context.use_private_key_file((*trusted_ / "server.key").string(),
                                 boost::asio::ssl::context::pem);
    boost::asio::ip::tcp::acceptor acceptor(server_io,
                                            {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::thread server([&] {
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(server_io, context);
      acceptor.accept(stream.next_layer());
      boost::system::error_code ec;
      stream.handshake(boost::asio::ssl::stream_base::server, ec);
    });
    const std::string events = FirstEvents(
        "wss://localhost:" + std::to_string(acceptor.local_endpoint().port()), *trusted_);
    server.join();
    EXPECT_EQ(events.rfind(std::string("close ") + msg::kTlsMismatch, 0), 0u) << events;
  }
}

// Sessions end on both sides while keep-alive pings are being written: the
// clients ping every few milliseconds and the server pings its silent
// sessions, while the server closes some sessions and clients close others
// at staggered times around those pings. Each stream stays until its ping's
// write has returned: under the sanitizers no stream is read after it was
// freed, and every connection ends.
TEST_F(Tls, SessionsEndingWhilePingsAreWrittenKeepTheirStreams) {
  using namespace std::chrono_literals;
  IoThread server_io;
  WebsocketServerOptions options;
  options.host = "127.0.0.1";
  options.tls =
      TlsServerSettings{(*trusted_ / "server.pem").string(), (*trusted_ / "server.key").string()};
  // The server pings a session silent for 10 ms and drops it at 20 ms.
  options.limits.idle_timeout = 20ms;
  options.on_notice = [](const std::string&) {};
  std::atomic<int> opened{0};
  WebsocketServer server(
      server_io.Io(), options,
      WebsocketServer::Callbacks{
          [&server_io, &opened](const std::shared_ptr<WebsocketSession>& session) {
            const int n = opened++;
            if (n % 2 != 0) return;
            auto timer = std::make_shared<boost::asio::steady_timer>(
                server_io.Io(), std::chrono::milliseconds(2 + n % 17));
            timer->async_wait([timer, session](auto) { session->Close(); });
          },
          nullptr, nullptr});
  server.Start();
  const std::string url = "wss://127.0.0.1:" + std::to_string(server.Port()) + "/";
  constexpr int kRounds = 8;
  constexpr int kClientsPerRound = 40;
  for (int round = 0; round < kRounds; ++round) {
    Events events;
    std::vector<std::shared_ptr<WebsocketClient>> clients;
    for (int i = 0; i < kClientsPerRound; ++i) {
      // Pings after 3 to 8 ms of silence.
      const auto idle = std::chrono::milliseconds(6 + (i + round) % 11);
      auto client = WebsocketClient::Create(
          io_.Io(), {.url = url, .tls = {(*trusted_ / "ca.pem").string()}, .idle_timeout = idle},
          {[&events] { events.Add("open"); }, nullptr,
           [&events](std::string reason) { events.Add("close " + reason); }});
      client->Connect();
      clients.push_back(std::move(client));
    }
    // Every third closes soon, the rest later: a client pinging faster than
    // the server keeps its session.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < clients.size(); ++i) {
        if ((i % 3 == 0) != (pass == 0)) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
        clients[i]->Close();
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (server.Connections() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(server.Connections(), 0u) << "round " << round;
  }
  EXPECT_GE(opened.load(), kRounds);
}

}  // namespace
}  // namespace vexa::net
