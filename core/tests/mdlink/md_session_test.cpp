// The market-data session against the reference server on loopback: a series
// asked again while the server has not answered the first request waits for
// that answer, so the second request never finishes on an empty series. And
// against a server whose answer the test holds back: a quote waits for the
// answer of its feed, then shows its rows, or no prices at once when it holds
// none; a command waits as long as its answer's rows keep arriving.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/net_test_support.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/mdlink/md_protocol.h"
#include "vexa/mdlink/md_server.h"
#include "vexa/net/websocket_server.h"
#include "vexa/services/builtin_services.h"

namespace vexa::mdlink {
namespace {

constexpr const char* kRunPath = LUMAK2_SOURCE_DIR "/python/lumak2/data";
constexpr int64_t kInSession = 1749607200LL * 1'000'000'000LL;  // 2025-06-11 10:00 +08
constexpr const char* kSymbol = "SHFE.cu2508";

// An engine whose market data comes from the server at a port, on a mocked
// clock.
class SessionTest : public ::testing::Test {
 public:
  void TearDown() override {
    if (api_) api_->Close();
    api_.reset();
  }

  void StartEngine(uint16_t port) {
    LkApiOptions options;
    options.run_path = kRunPath;
    options.enable_trade = 0;
    md::MdAddress address;
    address.url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    options.md_addresses = {address};
    api_ = CreateEngine(options, nullptr, services::BuiltinServices(options));
  }

  // Steps the engine until `done` holds (at most 10 s).
  bool StepUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) api_->RunOnce(0);
    return done();
  }

  // Steps the engine for `time`.
  void StepFor(std::chrono::milliseconds time) {
    const auto limit = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < limit) api_->RunOnce(0);
  }

  std::shared_ptr<UserCommand> Chart(int64_t duration, int32_t length,
                                     const char* symbol = kSymbol) {
    auto chart = std::make_shared<md::SubscribeChartLatest>();
    chart->symbols = {symbol};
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
    if (auto node = Node()) quote->instruments.insert(node);
    return quote;
  }

  // The record of the symbol; null before its information came.
  NodePtr<md::Instrument> Node() {
    const auto& nodes = api_->GetDataStore()->readers.front()->Nodes<md::Instrument>();
    auto it = nodes.find(kSymbol);
    return it == nodes.end() ? nullptr : it->second;
  }

  std::shared_ptr<LkApi> api_;
};

class MdSessionTest : public SessionTest {
 public:
  void SetUp() override {
    MockDateTime(kInSession);
    MdServerOptions server_options;
    server_options.run_path = kRunPath;
    server_options.start_time = kInSession;
    server_ = std::make_unique<MdServer>(io_.Io(), server_options);
    server_->Start();
    StartEngine(server_->Port());
  }
  void TearDown() override {
    SessionTest::TearDown();
    server_->Stop();
  }

  net::testing::IoThread io_;
  std::unique_ptr<MdServer> server_;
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

// A server that answers only when the test sends the answer: it keeps the
// requests it got and the connection they came on.
class HeldAnswerTest : public SessionTest {
 public:
  void SetUp() override {
    MockDateTime(kInSession);
    net::WebsocketServer::Callbacks callbacks;
    callbacks.on_message = [this](const std::shared_ptr<net::WebsocketSession>& session,
                                  std::string text) {
      {
        std::lock_guard lock(mutex_);
        session_ = session;
      }
      requests_.Add(std::move(text));
    };
    server_ = std::make_unique<net::WebsocketServer>(io_.Io(), net::WebsocketServerOptions{},
                                                     std::move(callbacks));
    server_->Start();
    StartEngine(server_->Port());
  }
  void TearDown() override {
    SessionTest::TearDown();
    server_->Stop();
  }

  // Sends `frames` on the connection of the requests.
  void Answer(const std::vector<Message>& frames) {
    std::shared_ptr<net::WebsocketSession> session;
    {
      std::lock_guard lock(mutex_);
      session = session_.lock();
    }
    ASSERT_TRUE(session);
    for (const Message& frame : frames) session->Send(Encode(frame));
  }

  net::testing::IoThread io_;
  std::unique_ptr<net::WebsocketServer> server_;
  net::testing::Events requests_;
  std::mutex mutex_;
  std::weak_ptr<net::WebsocketSession> session_;
};

// The one tick of a held answer.
constexpr double kLast = 78010;
constexpr double kBid = 78000;
constexpr double kAsk = 78020;

market::Tick TickAt(int64_t datetime) {
  market::Tick tick;
  tick.datetime = datetime;
  tick.last_price = kLast;
  tick.bid_price[0] = kBid;
  tick.ask_price[0] = kAsk;
  tick.bid_volume[0] = 3;
  tick.ask_volume[0] = 4;
  return tick;
}

struct AnswerCase {
  const char* name;
  // The time of the answer's one tick; none: the answer holds no row.
  std::optional<int64_t> tick;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.name;
}

class QuoteFeedAnswer : public HeldAnswerTest, public ::testing::WithParamInterface<AnswerCase> {};

// The quote is asked, at this session's clock, before the server's answer
// comes: it waits for it, then shows the answer's tick, or, when the answer
// holds no row up to that clock, no prices at once, stamped with the time it
// was asked, and a tick ahead of the clock once the clock reaches it.
TEST_P(QuoteFeedAnswer, DecidesTheQuoteOnlyOnceTheServerAnswered) {
  const std::optional<int64_t> tick = GetParam().tick;
  auto quote = Quote();
  ASSERT_TRUE(Node());
  api_->SubmitCommand(quote);
  ASSERT_TRUE(StepUntil([&] { return !requests_.All().empty(); }));
  const auto request = Decode(requests_.All().front());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->op, Op::kSubscribe);
  EXPECT_EQ(request->symbol, kSymbol);
  EXPECT_EQ(request->duration, kQuoteFeed);
  ASSERT_TRUE(request->at);
  EXPECT_GE(*request->at, kInSession);
  EXPECT_LE(*request->at, NowAsEpochNano());

  // Nothing answered yet: no quote, with or without prices.
  StepFor(std::chrono::milliseconds(200));
  EXPECT_NE(quote->status, 2);
  EXPECT_EQ(Node()->snap->datetime, 0);

  Message rows;
  rows.op = Op::kRows;
  rows.symbol = kSymbol;
  rows.duration = 0;
  if (tick) rows.ticks = {TickAt(*tick)};
  Message ack;
  ack.op = Op::kAck;
  ack.id = request->id;
  ack.duration = 0;
  const int64_t answered = NowAsEpochNano();
  Answer({rows, ack});
  ASSERT_TRUE(StepUntil([&] { return quote->status == 2; }));
  EXPECT_EQ(quote->error_code, 0) << quote->error_text;
  const md::Instrument* shown = Node()->snap.get();

  if (!tick || *tick > NowAsEpochNano()) {
    EXPECT_GE(shown->datetime, answered);
    EXPECT_LE(shown->datetime, NowAsEpochNano());
    EXPECT_TRUE(std::isnan(shown->last_price));
    EXPECT_TRUE(std::isnan(shown->bid_price[0]));
    EXPECT_TRUE(std::isnan(shown->ask_price[0]));
    if (!tick) return;
    // The server's clock runs ahead of this one: its tick is shown when
    // this clock reaches it.
    MockDateTime(*tick + kNanoPerSecond);
    ASSERT_TRUE(StepUntil([&] { return Node()->snap->datetime == *tick; }));
    shown = Node()->snap.get();
  }
  EXPECT_EQ(shown->datetime, *tick);
  EXPECT_EQ(shown->last_price, kLast);
  EXPECT_EQ(shown->bid_price[0], kBid);
  EXPECT_EQ(shown->ask_price[0], kAsk);
  EXPECT_EQ(shown->bid_volume[0], 3);
  EXPECT_EQ(shown->ask_volume[0], 4);
}

INSTANTIATE_TEST_SUITE_P(
    Quote, QuoteFeedAnswer,
    ::testing::Values(AnswerCase{"NoRow", std::nullopt},
                      AnswerCase{"TickBeforeTheClock", kInSession - kNanoPerSecond},
                      AnswerCase{"TickAheadOfTheClock", kInSession + 60 * kNanoPerSecond}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr const char* kOtherSymbol = "DCE.m2509";

struct PartsCase {
  const char* name;
  // The symbol of the rows: the one asked for, or that of a feed followed
  // before, whose pushes are no part of the answer.
  const char* rows_of;
  // How many frames of rows come, one every kPartGap, and whether the ack
  // follows them.
  int parts;
  bool acked;
  // The command's answer: its error code (0, or the time-out's).
  int32_t error_code;
};

void PrintTo(const PartsCase& c, std::ostream* out) {
  *out << c.name;
}

class AnswerInParts : public HeldAnswerTest, public ::testing::WithParamInterface<PartsCase> {};

constexpr int32_t kPartsTimeoutMs = 300;
constexpr auto kPartGap = std::chrono::milliseconds(100);
// Beyond a time-out: steps and the server's thread, under the sanitizers too.
constexpr auto kSlack = std::chrono::milliseconds(400);

// An answer that takes longer than the command's time-out, its rows arriving
// all along, is waited for; one that stops arriving still times out.
TEST_P(AnswerInParts, KeepsTheCommandWaitingWhileRowsArrive) {
  const PartsCase& c = GetParam();
  if (std::string(c.rows_of) != kSymbol) {
    // The other symbol's feed, answered at once.
    auto feed = Chart(0, 20, c.rows_of);
    api_->SubmitCommand(feed);
    ASSERT_TRUE(StepUntil([&] { return !requests_.All().empty(); }));
    Message ack;
    ack.op = Op::kAck;
    ack.id = Decode(requests_.All().back())->id;
    ack.duration = 0;
    Answer({ack});
    ASSERT_TRUE(StepUntil([&] { return feed->status == 2; }));
  }
  const size_t asked_before = requests_.All().size();
  auto chart = Chart(0, 20);
  chart->timeout_ms = kPartsTimeoutMs;
  const auto asked = std::chrono::steady_clock::now();
  api_->SubmitCommand(chart);
  ASSERT_TRUE(StepUntil([&] { return requests_.All().size() > asked_before; }));
  const auto request = Decode(requests_.All().back());
  ASSERT_TRUE(request);
  std::optional<std::chrono::steady_clock::time_point> finished;
  // Steps for a part's gap, noting when the command finished.
  const auto step_a_gap = [&] {
    const auto limit = std::chrono::steady_clock::now() + kPartGap;
    while (std::chrono::steady_clock::now() < limit) {
      api_->RunOnce(0);
      if (!finished && chart->status == 2) finished = std::chrono::steady_clock::now();
    }
  };
  for (int part = 0; part < c.parts; ++part) {
    step_a_gap();
    Message rows;
    rows.op = Op::kRows;
    rows.symbol = c.rows_of;
    rows.duration = 0;
    rows.ticks = {TickAt(kInSession - (c.parts - part) * kNanoPerSecond)};
    Answer({rows});
  }
  if (c.acked) {
    step_a_gap();
    Message ack;
    ack.op = Op::kAck;
    ack.id = request->id;
    ack.duration = 0;
    Answer({ack});
  }
  ASSERT_TRUE(StepUntil([&] { return chart->status == 2; }));
  if (!finished) finished = std::chrono::steady_clock::now();
  EXPECT_EQ(chart->error_code, c.error_code) << chart->error_text;
  if (c.error_code == kCommandTimedOut) {
    // Timed out once the answer's own rows stopped, not kept waiting by
    // other pushes.
    const int own_parts = std::string(c.rows_of) == kSymbol ? c.parts : 0;
    EXPECT_LT(*finished - asked,
              own_parts * kPartGap + std::chrono::milliseconds(kPartsTimeoutMs) + kSlack);
  }
}

// Ten parts take 1 s, more than three times the time-out.
INSTANTIATE_TEST_SUITE_P(
    Chart, AnswerInParts,
    ::testing::Values(PartsCase{"RowsUntilTheAck", kSymbol, 10, true, 0},
                      PartsCase{"RowsThatStop", kSymbol, 3, false, kCommandTimedOut},
                      PartsCase{"NothingAtAll", kSymbol, 0, false, kCommandTimedOut},
                      PartsCase{"AnotherFeedsPushes", kOtherSymbol, 10, false, kCommandTimedOut}),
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
