// A login whose answer comes in pages, from a scripted server on the client
// engine's io_context: every page starts the login command's time-out again,
// so an answer that keeps coming logs in however long it takes in all, and
// one that stops times out once nothing has come for the time-out.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vexa/commands/command.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/engine_wait.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/future.h"
#include "vexa/remote/remote_trade_service.h"
#include "vexa/remote/trade_protocol.h"

namespace vexa::remote {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kAccount = "paula";
constexpr const char* kTradingDay = "20250611";
// The login command's time-out in these tests, and the server's pace: a page
// well within the time-out, and many pages far beyond it in all.
constexpr milliseconds kTimeout{300};
constexpr milliseconds kPageInterval{60};

// What the server sends after a login: `pages` records pages, one every
// kPageInterval, each with one order; then the login's reply, or nothing.
struct Script {
  int pages = 0;
  bool reply = false;
};

// A link whose far end answers the login by its script.
class ScriptedLink : public TradeLink {
 public:
  ScriptedLink(boost::asio::io_context& io, Callbacks callbacks, Script script)
      : io_(io), timer_(io), callbacks_(std::move(callbacks)), script_(script) {}

  void Connect() override {
    boost::asio::post(io_, [this] {
      if (!closed_) callbacks_.on_open();
    });
  }
  void Send(std::string text) override {
    auto message = DecodeMessage(text, nullptr);
    if (closed_ || !message || message->type != kLoginType) return;
    login_req_ = message->req;
    Next(0);
  }
  void Close() override {
    closed_ = true;
    timer_.cancel();
  }

 private:
  // Sends page `page` (or the end of the answer) after a page's interval.
  void Next(int page) {
    if (page == script_.pages && !script_.reply) return;  // the server goes quiet
    timer_.expires_after(kPageInterval);
    timer_.async_wait([this, page](const boost::system::error_code& ec) {
      if (ec || closed_) return;
      TradeMessage m;
      if (page < script_.pages) {
        m.type = kRecordsType;
        future::Order order;
        order.user_key = kAccount;
        order.order_id = "o" + std::to_string(page);
        m.records.futures_orders.push_back(order);
      } else {
        m.type = kReplyType;
        m.req = login_req_;
        m.trading_day = kTradingDay;
      }
      callbacks_.on_message(EncodeMessage(m));
      Next(page + 1);
    });
  }

  boost::asio::io_context& io_;
  boost::asio::steady_timer timer_;
  Callbacks callbacks_;
  Script script_;
  int64_t login_req_ = 0;
  bool closed_ = false;
};

struct Case {
  const char* name;
  Script script;
  int32_t error_code;
  std::string error_text;
  // The earliest the login can end: the last page or reply, plus the
  // time-out when the answer stops.
  milliseconds earliest;

  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class PagedLoginTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    auto factory = [this](boost::asio::io_context& io, const std::string&,
                          TradeLink::Callbacks callbacks, std::string*) {
      return std::make_shared<ScriptedLink>(io, std::move(callbacks), GetParam().script);
    };
    LkApiOptions options;
    options.access_token = "token";
    client_ = CreateEngine(options, nullptr,
                           {std::make_shared<RemoteTradeService>(nullptr, std::move(factory))});
  }
  void TearDown() override { client_->Close(); }

  std::vector<std::string> OrderIds() {
    std::vector<std::string> ids;
    for (const auto& [key, node] : client_->GetDataStore()->readers.front()->Nodes<future::Order>())
      ids.push_back(node->latest->order_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::shared_ptr<LkApi> client_;
};

TEST_P(PagedLoginTest, TimesOutOnlyWhenTheAnswerStops) {
  const Case& c = GetParam();
  auto login = std::make_shared<future::ReqLogin>(kAccount);
  login->backend = future::kBackendRelay;
  login->relay_front_address = "ws://127.0.0.1:1/trade";
  login->timeout_ms = static_cast<int32_t>(kTimeout.count());

  const auto start = Clock::now();
  RunUntilFinished(client_, login);
  const auto took = Clock::now() - start;

  EXPECT_EQ(login->error_code, c.error_code);
  EXPECT_EQ(login->error_text, c.error_text);
  EXPECT_GE(took, c.earliest);
  std::vector<std::string> pages;
  for (int i = 0; i < c.script.pages; ++i) pages.push_back("o" + std::to_string(i));
  EXPECT_EQ(OrderIds(), pages);
  auto& logins = client_->GetDataStore()->readers.front()->Nodes<future::LoginContent>();
  auto content = logins.find(kAccount);
  if (c.error_code == 0) {
    ASSERT_NE(content, logins.end());
    EXPECT_EQ(content->second->latest->trading_day, kTradingDay);
  } else {
    EXPECT_EQ(content, logins.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagedLoginTest,
    ::testing::Values(
        // Ten pages take twice the time-out in all, then the reply.
        Case{"SteadyPagesOutlastTheTimeout", {10, true}, 0, "", 11 * kPageInterval},
        // Three pages, then silence: the time-out counts from the last page.
        Case{"StopsMidAnswer",
             {3, false},
             kCommandTimedOut,
             kReceiveTimeoutText,
             3 * kPageInterval + kTimeout},
        Case{"NeverAnswers", {0, false}, kCommandTimedOut, kReceiveTimeoutText, kTimeout}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::remote
