/*
 * Checks ParseWebsocketUrl against one table of addresses. An accepted address must give the
 * listed TLS flag, host, port and request target. A refused one must give no value and exactly the
 * listed message.
 */
#include "vexa/net/websocket_url.h"

#include <gtest/gtest.h>

#include "vexa/net/net_messages.h"

namespace vexa::net {
namespace {

// Each row describes one address. For refused rows only text and error are read, so the defaulted
// parts go unused.
struct UrlCase {
  const char* text;
  const char* error;  // null: accepted with the parts below
  bool tls = false;
  const char* host = "";
  const char* port = "";
  const char* target = "";
};

// What the rows require: the scheme matches in any case, and a missing port becomes 80 for ws and
// 443 for wss. An empty path becomes "/", a query is kept and a fragment is dropped. IPv6 brackets
// are stripped, and plain ws is accepted only for the 127.x, ::1 and localhost rows.
const UrlCase kUrls[] = {
    {"ws://127.0.0.1:8080/ws?a=1", nullptr, false, "127.0.0.1", "8080", "/ws?a=1"},
    {"ws://localhost", nullptr, false, "localhost", "80", "/"},
    {"WS://LocalHost:1/x", nullptr, false, "LocalHost", "1", "/x"},
    {"ws://127.8.9.10:9/", nullptr, false, "127.8.9.10", "9", "/"},
    {"ws://[::1]:7000/t", nullptr, false, "::1", "7000", "/t"},
    {"ws://localhost?x=1", nullptr, false, "localhost", "80", "/?x=1"},
    {"wss://example.com/feed#frag", nullptr, true, "example.com", "443", "/feed"},
    {"wss://10.1.2.3:9443", nullptr, true, "10.1.2.3", "9443", "/"},
    {"ws://example.com/feed", msg::kPlainNotLoopback},
    {"ws://10.0.0.1:80/", msg::kPlainNotLoopback},
    {"ws://[2001:db8::1]/", msg::kPlainNotLoopback},
    {"ws://128.0.0.1/", msg::kPlainNotLoopback},
    {"ws://localhost.example.com/", msg::kPlainNotLoopback},
    {"http://127.0.0.1/", msg::kBadScheme},
    {"127.0.0.1:80", msg::kBadScheme},
    {"wss:///path", msg::kNoHost},
    {"wss://:443/", msg::kNoHost},
    {"wss://host:0/", msg::kBadPort},
    {"wss://host:65536/", msg::kBadPort},
    {"wss://host:8o/", msg::kBadPort},
    {"wss://host:/", msg::kBadPort},
    {"wss://user:pw@host/", msg::kUserInfo},
    {"ws://localhost@evil.example/", msg::kUserInfo},
};

TEST(WebsocketUrl, ParsesOrRefusesEachAddress) {
  for (const UrlCase& c : kUrls) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto url = ParseWebsocketUrl(c.text, &error);
    if (c.error != nullptr) {
      EXPECT_FALSE(url.has_value());
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(url.has_value()) << error;
    EXPECT_EQ(url->tls, c.tls);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
}

}  // namespace
}  // namespace vexa::net
