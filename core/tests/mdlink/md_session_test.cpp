// The market-data session against the reference server on loopback: a series
// asked again while the server has not answered the first request waits for
// that answer, so the second request never finishes on an empty series.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "net/net_test_support.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/mdlink/md_server.h"
#include "vexa/net/websocket_server.h"
#include "vexa/services/builtin_services.h"

namespace vexa::mdlink {
namespace {

constexpr const char* kRunPath = LUMAK2_SOURCE_DIR "/python/lumak2/data";
constexpr int64_t kInSession = 1749607200LL * 1'000'000'000LL;  // 2025-06-11 10:00 +08
constexpr const char* kSymbol = "SHFE.cu2508";

class MdSessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    MockDateTime(kInSession);
    MdServerOptions server_options;
    server_options.run_path = kRunPath;
    server_options.start_time = kInSession;
    server_ = std::make_unique<MdServer>(io_.Io(), server_options);
    server_->Start();
    LkApiOptions options;
    options.run_path = kRunPath;
    options.enable_trade = 0;
    md::MdAddress address;
    address.url = "ws://127.0.0.1:" + std::to_string(server_->Port()) + "/";
    options.md_addresses = {address};
    api_ = CreateEngine(options, nullptr, services::BuiltinServices(options));
  }
  void TearDown() override {
    api_->Close();
    server_->Stop();
  }

  // Steps the engine until `done` holds (at most 10 s).
  bool StepUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) api_->RunOnce(0);
    return done();
  }

  std::shared_ptr<UserCommand> Chart(int64_t duration, int32_t length) {
    auto chart = std::make_shared<md::SubscribeChartLatest>();
    chart->symbols = {kSymbol};
    chart->duration = duration;
    chart->data_length = length;
    return chart;
  }

  std::shared_ptr<UserCommand> Quote() {
    auto info = std::make_shared<md::SubscribeObjectInfo>();
    info->symbols = {kSymbol};
    api_->SubmitCommand(info);
    EXPECT_TRUE(StepUntil([&] { return info->status == 2; }));
    auto quote = std::make_shared<md::SubscribeQuote>();
    const auto& nodes = api_->GetDataStore()->readers.front()->Nodes<md::Instrument>();
    if (auto it = nodes.find(kSymbol); it != nodes.end()) quote->instruments.insert(it->second);
    return quote;
  }

  net::testing::IoThread io_;
  std::unique_ptr<MdServer> server_;
  std::shared_ptr<LkApi> api_;
};

struct RepeatCase {
  const char* name;
  // The first request and the same series asked again (the same or a
  // shorter window).
  std::function<std::shared_ptr<UserCommand>(MdSessionTest&)> first, again;
};

void PrintTo(const RepeatCase& c, std::ostream* out) {
  *out << c.name;
}

class RepeatedRequest : public MdSessionTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatedRequest, FinishesOnlyOnceTheServerAnsweredTheFirst) {
  auto first = GetParam().first(*this);
  auto again = GetParam().again(*this);
  api_->SubmitCommand(first);
  api_->SubmitCommand(again);
  ASSERT_TRUE(StepUntil([&] { return again->status == 2; }));
  EXPECT_EQ(first->status, 2) << "the repeated request finished before the server answered";
  EXPECT_EQ(again->error_code, 0) << again->error_text;
  ASSERT_TRUE(StepUntil([&] { return first->status == 2; }));
  EXPECT_EQ(first->error_code, 0) << first->error_text;
}

constexpr int64_t kMinute = 60 * kNanoPerSecond;

INSTANTIATE_TEST_SUITE_P(
    Series, RepeatedRequest,
    ::testing::Values(RepeatCase{"Bars", [](auto& t) { return t.Chart(kMinute, 10); },
                                 [](auto& t) { return t.Chart(kMinute, 10); }},
                      RepeatCase{"ShorterWindow", [](auto& t) { return t.Chart(kMinute, 10); },
                                 [](auto& t) { return t.Chart(kMinute, 3); }},
                      RepeatCase{"Ticks", [](auto& t) { return t.Chart(0, 20); },
                                 [](auto& t) { return t.Chart(0, 20); }},
                      RepeatCase{"QuoteFeed", [](auto& t) { return t.Quote(); },
                                 [](auto& t) { return t.Quote(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The access token logs in to the trade server: a market-data server, which
// needs none, never gets it.
TEST(MdSessionToken, IsNotSentToTheMarketDataServer) {
  net::testing::IoThread io;
  net::testing::Events upgrades;
  net::WebsocketServerOptions server_options;
  server_options.accept_upgrade = [&upgrades](const net::HttpRequestView& request) {
    std::string headers;
    for (const auto& [name, value] : request.headers) headers += name + ":" + value + "\n";
    upgrades.Add(headers);
    return true;
  };
  net::WebsocketServer server(io.Io(), server_options, {});
  server.Start();
  LkApiOptions options;
  options.run_path = kRunPath;
  options.enable_trade = 0;
  options.access_token = "secret-access-token";
  md::MdAddress address;
  address.url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/";
  options.md_addresses = {address};
  auto api = CreateEngine(options, nullptr, services::BuiltinServices(options));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (upgrades.All().empty() && std::chrono::steady_clock::now() < limit) api->RunOnce(0);
  api->Close();
  ASSERT_FALSE(upgrades.All().empty());
  EXPECT_EQ(upgrades.All()[0].find("secret-access-token"), std::string::npos) << upgrades.All()[0];
  EXPECT_EQ(upgrades.All()[0].find("authorization"), std::string::npos) << upgrades.All()[0];
}

}  // namespace
}  // namespace vexa::mdlink
