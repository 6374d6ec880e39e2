// The reference market-data server as a client sees it: a clear refusal for
// every request it cannot serve, answers bounded in rows and sent in pages,
// and no plain listening beyond loopback.
#include "vexa/mdlink/md_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/net_test_support.h"
#include "vexa/base/time.h"
#include "vexa/market/simulated_exchange.h"
#include "vexa/mdlink/md_messages.h"
#include "vexa/mdlink/md_protocol.h"
#include "vexa/net/net_messages.h"
#include "vexa/net/websocket_client.h"

namespace vexa::mdlink {
namespace {

using namespace std::chrono_literals;

// Directory passed as run_path to every server and exchange in this file, so rows the server sends
// can be checked against a SimulatedExchange loaded from the same place.
constexpr const char* kRunPath = LUMAK2_SOURCE_DIR "/python/lumak2/data";
// Nanoseconds since the epoch, used as each server's start_time and as the origin that the other
// instants here are offset from.
constexpr int64_t kInSession = 1749607200LL * 1'000'000'000LL;  // 2025-06-11 10:00 +08
constexpr const char* kSymbol = "SHFE.cu2508";
// One minute in nanoseconds, 60 × 1,000,000,000 = 60,000,000,000, the duration that the request
// texts below write out to ask for one-minute K-lines.
constexpr int64_t kMinute = 60 * kNanoPerSecond;

// Fixture: one server started on loopback and one client whose open, text and close events are
// recorded in order as strings in events_, so each test reads the server's frames as text.
class MdServerTest : public ::testing::Test {
 public:
  // The client is created only after Start, because its URL takes the port the server reports;
  // setup fails unless the first recorded event is the open.
  void SetUp() override {
    MdServerOptions options;
    options.run_path = kRunPath;
    options.start_time = kInSession;
    server_ = std::make_unique<MdServer>(io_.Io(), options);
    server_->Start();
    client_ = net::WebsocketClient::Create(
        io_.Io(), {.url = "ws://127.0.0.1:" + std::to_string(server_->Port()) + "/"},
        {[this] { events_.Add("open"); }, [this](std::string text) { events_.Add(text); },
         [this](std::string reason) { events_.Add("close " + reason); }});
    client_->Connect();
    ASSERT_TRUE(events_.WaitCount(1));
    ASSERT_EQ(events_.All()[0], "open");
  }
  // The client is closed before the server it is connected to is stopped.
  void TearDown() override {
    client_->Close();
    server_->Stop();
  }

  // The frames that answer `request`, up to and including its ack.
  std::vector<Message> Ask(const std::string& request) {
    // Events recorded before this send are skipped, so an earlier request's ack never ends this
    // wait.
    const size_t before = events_.All().size();
    client_->Send(request);
    // Waits up to 20 s for any text containing an ack op after the mark; this raw substring check
    // only decides when to stop waiting, and the decoding loop below picks the frames.
    EXPECT_TRUE(events_.WaitFor(
        [before](const auto& events) {
          for (size_t i = before; i < events.size(); ++i) {
            if (events[i].find(R"("op":"ack")") != std::string::npos) return true;
          }
          return false;
        },
        20s));
    std::vector<Message> answer;
    // A single snapshot is taken, so frames that arrive after it, such as later live pushes, are
    // not part of the answer.
    const auto events = events_.All();
    for (size_t i = before; i < events.size(); ++i) {
      auto message = Decode(events[i]);
      // An undecodable frame fails the test, is reported by its first 200 characters and is
      // skipped, so the answer holds only decoded messages.
      EXPECT_TRUE(message.has_value()) << events[i].substr(0, 200);
      if (!message) continue;
      answer.push_back(*message);
      // Stops at the first decoded ack, so the ack is the last element and frames after it are
      // left for later requests.
      if (message->op == Op::kAck) break;
    }
    return answer;
  }

  net::testing::IoThread io_;
  std::unique_ptr<MdServer> server_;
  std::shared_ptr<net::WebsocketClient> client_;
  net::testing::Events events_;
};

// One request that must be refused: name labels the trace, id is the id the refusal must carry
// (empty where the request's id cannot be read), and text is the exact refusal text.
struct RefusalCase {
  const char* name;
  std::string request;
  std::string id;
  std::string text;
};

// `rest` supplies the remaining fields without the closing brace; for example,
// SubscribeText(R"("duration":0)") gives
// {"op":"subscribe","id":"9","symbol":"SHFE.cu2508","duration":0}.
std::string SubscribeText(const std::string& rest) {
  return R"({"op":"subscribe","id":"9","symbol":"SHFE.cu2508",)" + rest + "}";
}

// The expected refusal for a time field outside the calendar range, with the field's name
// appended.
std::string TimeOutOfRange(const std::string& field) {
  return "行情请求的时间超出日历范围 (1990-01-01 至 2060-12-31, 北京时间): " + field;
}

TEST_F(MdServerTest, RefusesWhatItCannotServeWithAClearReply) {
  // kMaxRows as decimal text, appended to the expected row-limit refusals so the cases follow the
  // limit's actual value.
  const std::string max_rows = std::to_string(kMaxRows);
  // A number that fits a signed 64-bit integer but breaks a limit gets that limit's error
  // (2147483647 gets kBadLength); one that is not a whole number in that range (1e30, 2.5,
  // 9223372036854775808, null, text) gets kFieldNotInteger naming the field.
  const RefusalCase cases[] = {
      {"not JSON", "hello", "", msg::kMalformedRequest},
      {"no op", R"({"id":"3"})", "", msg::kMalformedRequest},
      {"an answer sent back", R"({"op":"ack","id":"3","error":0})", "3", msg::kNotARequest},
      {"length past 32 bits", SubscribeText(R"("duration":60000000000,"length":2147483647)"), "9",
       msg::kBadLength + max_rows},
      {"length past 64 bits", SubscribeText(R"("duration":0,"length":1e30)"), "9",
       msg::kFieldNotInteger + std::string("length")},
      {"length past the limit", SubscribeText(R"("duration":0,"length":262145)"), "9",
       msg::kBadLength + max_rows},
      {"no length", SubscribeText(R"("duration":0)"), "9", msg::kBadLength + max_rows},
      {"negative duration", SubscribeText(R"("duration":-5,"length":10)"), "9", msg::kBadDuration},
      {"one-nanosecond K-lines", SubscribeText(R"("duration":1,"length":10)"), "9",
       msg::kBadDuration},
      {"K-lines just short of a second", SubscribeText(R"("duration":999999999,"length":10)"), "9",
       msg::kBadDuration},
      {"duration as text", SubscribeText(R"("duration":"60","length":10)"), "9",
       msg::kFieldNotInteger + std::string("duration")},
      {"length with a fraction", SubscribeText(R"("duration":0,"length":2.5)"), "9",
       msg::kFieldNotInteger + std::string("length")},
      {"duration past 64 bits", SubscribeText(R"("duration":1e300,"length":10)"), "9",
       msg::kFieldNotInteger + std::string("duration")},
      {"duration past 63 bits, unsigned",
       SubscribeText(R"("duration":9223372036854775808,"length":10)"), "9",
       msg::kFieldNotInteger + std::string("duration")},
      {"duration of 64 bits all set",
       SubscribeText(R"("duration":18446744073709551615,"length":10)"), "9",
       msg::kFieldNotInteger + std::string("duration")},
      {"duration below -2^63 as a real", SubscribeText(R"("duration":-9.3e18,"length":10)"), "9",
       msg::kFieldNotInteger + std::string("duration")},
      {"from past 64 bits",
       R"({"op":"fetch","id":"5","symbol":"SHFE.cu2508","duration":0,"from":1e300,"to":10})", "5",
       msg::kFieldNotInteger + std::string("from")},
      {"after as null", SubscribeText(R"("duration":0,"length":5,"after":null)"), "9",
       msg::kFieldNotInteger + std::string("after")},
      {"id as a number",
       R"({"op":"subscribe","id":7,"symbol":"SHFE.cu2508","duration":0,"length":5})", "",
       msg::kFieldNotText + std::string("id")},
      {"symbol as a list",
       R"({"op":"fetch","id":"4","symbol":["SHFE.cu2508"],"duration":0,"from":1,"to":2})", "4",
       msg::kFieldNotText + std::string("symbol")},
      {"op as a number", R"({"op":1,"id":"2"})", "2", msg::kFieldNotText + std::string("op")},
      {"duration of centuries", SubscribeText(R"("duration":9223372036854775807,"length":10)"), "9",
       msg::kBadDuration},
      {"fetch backwards",
       R"({"op":"fetch","id":"5","symbol":"SHFE.cu2508","duration":0,"from":20,"to":10})", "5",
       msg::kBadRange},
      {"a grid below 0",
       R"({"op":"fetch","id":"5","symbol":"SHFE.cu2508","duration":0,"from":1,"to":10,"grid":-1})",
       "5", msg::kBadGrid},
      {"unknown symbol",
       R"({"op":"subscribe","id":"6","symbol":"SHFE.xx0000","duration":0,"length":5})", "6",
       msg::kUnknownSymbol + std::string("SHFE.xx0000")},
      // Every tick since the contract was listed.
      {"every tick ever", SubscribeText(R"("duration":0,"length":5,"after":631123200000000000)"),
       "9", msg::kTooManyRows + max_rows},
      // Times outside the calendar's years (1990-01-01 00:00 +08 to the end
      // of 2060), whatever the field.
      {"at of the lowest integer",
       SubscribeText(R"("duration":60000000000,"length":200,"at":-9223372036854775808)"), "9",
       TimeOutOfRange("at")},
      {"at of the highest integer",
       SubscribeText(R"("duration":0,"length":5,"at":9223372036854775807)"), "9",
       TimeOutOfRange("at")},
      {"after an instant before 1990",
       SubscribeText(R"("duration":0,"length":5,"after":631123199999999999)"), "9",
       TimeOutOfRange("after")},
      {"from the epoch",
       R"({"op":"fetch","id":"5","symbol":"SHFE.cu2508","duration":0,"from":0,"to":10})", "5",
       TimeOutOfRange("from")},
      {"to 2061",
       R"({"op":"fetch","id":"5","symbol":"SHFE.cu2508","duration":0,)"
       R"("from":1749607200000000000,"to":2871734400000000000})",
       "5", TimeOutOfRange("to")},
      {"a whole year of ticks",
       R"({"op":"fetch","id":"8","symbol":"SHFE.cu2508","duration":0,)"
       R"("from":1718064000000000000,"to":1749607200000000000})",
       "8", msg::kTooManyRows + max_rows},
  };
  // All cases run in order on one connection, and each Ask reads only the frames that follow its
  // own send.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Ask(c.request);
    // The only frame must be the ack, so a refused request never streams rows before the refusal.
    ASSERT_EQ(answer.size(), 1u) << "rows sent before the refusal";
    EXPECT_EQ(answer[0].id, c.id);
    // A client that pages its requests knows a too long answer by its error.
    const bool too_long = c.text.starts_with(msg::kTooManyRows);
    // Row-limit refusals carry kTooManyRowsError, and every other refusal here carries error 1.
    EXPECT_EQ(answer[0].error, too_long ? vexa::mdlink::kTooManyRowsError : 1);
    EXPECT_EQ(answer[0].text, c.text);
  }
  // The calendar's first and last instants are served.
  for (const char* range : {R"("from":631123200000000000,"to":1749607200000000000)",
                            R"("from":1749000000000000000,"to":2871734399999999999)"}) {
    // A duration of 86400000000000 ns is 86,400 s, one day, so K-lines keep these long spans under
    // the row limit.
    const auto answer = Ask(R"({"op":"fetch","id":"3","symbol":"SHFE.cu2508",)"
                            R"("duration":86400000000000,)" +
                            std::string(range) + "}");
    ASSERT_FALSE(answer.empty());
    // The last frame is the ack, and error 0 means the span was served.
    EXPECT_EQ(answer.back().error, 0) << answer.back().text;
  }
  // Still served after all that, K-lines of one second the shortest; a
  // whole number written as a real is an integer.
  for (const char* duration : {"60000000000", "1000000000", "6e10"}) {
    const auto answer =
        Ask(SubscribeText(R"("duration":)" + std::string(duration) + R"(,"length":3)"));
    // One rows frame that holds the three K-lines, then the ack.
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].bars.size(), 3u);
    EXPECT_EQ(answer[1].error, 0);
  }
}

TEST_F(MdServerTest, LongAnswersComeInPagesOldestFirst) {
  // A subscription ends at the server's moving clock; a fetch of a past span
  // is checked row by row against the exchange's own model.
  auto exchange = market::SimulatedExchange::Load(kRunPath, kInSession);
  market::MarketModel& model = exchange->model();
  const int32_t symbol = exchange->catalogue().IndexOf(kSymbol);
  // The tick span covers 24 hours and ends an hour before the server's start, so the whole fetch
  // lies in the past.
  const int64_t from = kInSession - 25 * kNanoPerHour;  // 2025-06-10 09:00
  const int64_t to = kInSession - kNanoPerHour;
  const int64_t bars_from = kInSession - 20 * kNanoPerDay;
  std::vector<std::pair<int64_t, double>> fetched_ticks;
  for (const auto& t : model.Ticks(symbol, from - 1, to, kMaxRows)) {
    fetched_ticks.emplace_back(t.datetime, t.last_price);
  }
  std::vector<std::pair<int64_t, double>> fetched_bars;
  // Reads up to 1 << 14 = 16,384 minute K-lines ending at `to`, and keeps only those that start at
  // or after bars_from and whose last nanosecond, datetime + kMinute - 1, is at or before `to`.
  for (const auto& b : model.Klines(symbol, kMinute, to, 1 << 14)) {
    if (b.datetime >= bars_from && b.datetime + kMinute - 1 <= to)
      fetched_bars.emplace_back(b.datetime, b.close);
  }
  // Request text that fetches one series from `begin` to the fixed `to`.
  const auto fetch = [&](int64_t duration, int64_t begin) {
    return R"({"op":"fetch","id":"4","symbol":"SHFE.cu2508","duration":)" +
           std::to_string(duration) + R"(,"from":)" + std::to_string(begin) + R"(,"to":)" +
           std::to_string(to) + "}";
  };
  struct PageCase {
    const char* name;
    std::string request;
    int64_t duration;
    size_t rows;
    // The rows' times and prices, when known beforehand.
    std::vector<std::pair<int64_t, double>> exact;
  };
  // Fetches first: a subscription's live rows, pushed as the server's clock
  // moves, could come between the pages of a later answer of its series.
  const PageCase cases[] = {
      {"fetched ticks", fetch(0, from), 0, fetched_ticks.size(), fetched_ticks},
      {"fetched K-lines", fetch(kMinute, bars_from), kMinute, fetched_bars.size(), fetched_bars},
      {"subscribed K-lines",
       SubscribeText(R"("duration":60000000000,"length":4096)"),
       kMinute,
       4096,
       {}},
      {"subscribed ticks", SubscribeText(R"("duration":0,"length":5000)"), 0, 5000, {}},
  };

  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must hold at least two full pages of rows, so that paging is actually exercised.
    ASSERT_GE(c.rows, static_cast<size_t>(2 * kPageRows));
    const auto answer = Ask(c.request);
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer.back().op, Op::kAck);
    EXPECT_EQ(answer.back().error, 0);
    std::vector<std::pair<int64_t, double>> rows;
    // Every frame but the ack must be a rows frame; ticks and K-lines are both flattened into
    // (time, price) pairs in arrival order.
    for (size_t i = 0; i + 1 < answer.size(); ++i) {
      const Message& page = answer[i];
      ASSERT_EQ(page.op, Op::kRows);
      EXPECT_EQ(page.duration, c.duration);
      const size_t size = c.duration == 0 ? page.ticks.size() : page.bars.size();
      // Tick pages are measured by their ticks and K-line pages by their bars, and no page may
      // exceed kPageRows.
      EXPECT_LE(size, static_cast<size_t>(kPageRows));
      for (const auto& t : page.ticks) rows.emplace_back(t.datetime, t.last_price);
      for (const auto& b : page.bars) rows.emplace_back(b.datetime, b.close);
    }
    EXPECT_EQ(rows.size(), c.rows);
    // The page count must be the ceiling of rows over kPageRows; with pages of 1,000 rows, for
    // example, 4,096 rows need (4096 + 999) / 1000 = 5 pages.
    EXPECT_EQ(answer.size() - 1, (rows.size() + kPageRows - 1) / kPageRows);
    // Pairs sort by time first, so sorted order means oldest first; adjacent_find on equal times
    // catches a row sent twice, such as once at the end of one page and again at the start of the
    // next.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
              rows.end())
        << "a row repeated";
    // Only the fetched cases compare exactly, because a subscription ends at the server's moving
    // clock.
    if (!c.exact.empty()) {
      EXPECT_EQ(rows, c.exact);
    }
  }
}

// Quote and tick feeds, one a symbol, are not counted against the K-line
// bound: a client following far more quotes and ticks than the bound (the
// catalogue bounds those) is served, and only a K-line series beyond the
// bound is refused. A bound of 3 here stands for the default's 20,000.
TEST_F(MdServerTest, OnlyKlineSeriesCountAgainstTheFeedBound) {
  MdServerOptions options;
  options.run_path = kRunPath;
  options.start_time = kInSession;
  // The feed bound is set to 3 so that four K-line series are enough to exceed it.
  options.max_feeds = 3;
  auto bounded = std::make_unique<MdServer>(io_.Io(), options);
  bounded->Start();
  const auto exchange = market::SimulatedExchange::Load(kRunPath, kInSession);
  std::vector<std::string> requests;
  std::vector<std::string> futures;
  // Quote feeds (duration -1, ids q0, q1, …) go to unexpired futures and options, at most 40 in
  // all; futures are also kept for tick and K-line requests.
  for (const market::Contract& c : exchange->catalogue().contracts()) {
    if (requests.size() == 40) break;
    const bool future = c.kind == market::ContractKind::kFuture;
    if (c.ExpiredAt(kInSession) || (!future && c.kind != market::ContractKind::kOption)) continue;
    const std::string id = std::to_string(requests.size());
    requests.push_back(R"({"op":"subscribe","id":"q)" + id + R"(","symbol":")" + c.symbol +
                       R"(","duration":-1,"length":1})");
    if (future) futures.push_back(c.symbol);
  }
  // Four futures are needed: three K-line series fill the bound and the fourth passes it.
  ASSERT_GE(futures.size(), 4u);
  for (size_t i = 0; i < futures.size(); ++i) {
    requests.push_back(R"({"op":"subscribe","id":"t)" + std::to_string(i) + R"(","symbol":")" +
                       futures[i] + R"(","duration":0,"length":1})");
  }
  // Minute series k0 to k3, sent after every quote and tick feed.
  for (size_t i = 0; i < 4; ++i) {
    requests.push_back(R"({"op":"subscribe","id":"k)" + std::to_string(i) + R"(","symbol":")" +
                       futures[i] + R"(","duration":60000000000,"length":10})");
  }
  // Guards `refused`, which the client's callback fills on the io thread while the test thread
  // reads it after the wait.
  std::mutex mutex;
  std::vector<std::string> refused;
  std::atomic<size_t> acks{0};
  std::promise<void> answered;
  const size_t total = requests.size();
  // The client gets no open or close callback; only its text callback is used.
  auto follower = net::WebsocketClient::Create(
      io_.Io(), {.url = "ws://127.0.0.1:" + std::to_string(bounded->Port()) + "/"},
      {nullptr,
       [&](std::string text) {
         auto message = Decode(text);
         // Rows frames and undecodable text are ignored, so only acks count toward `total`.
         if (!message || message->op != Op::kAck) return;
         if (message->error != 0) {
           std::lock_guard lock(mutex);
           refused.push_back(message->id);
         }
         // The promise is set once, when the ack count reaches the number of requests sent.
         if (++acks == total) answered.set_value();
       },
       nullptr});
  follower->Connect();
  for (const std::string& request : requests) follower->Send(request);
  // Waits up to 120 s for every ack, and prints the ack count on failure.
  ASSERT_EQ(answered.get_future().wait_for(120s), std::future_status::ready) << acks;
  follower->Close();
  bounded->Stop();
  std::lock_guard lock(mutex);
  // Only k3 is refused, so none of the quote or tick feeds counted toward the bound of 3, which k0
  // to k2 filled.
  EXPECT_EQ(refused, std::vector<std::string>{"k3"});
}

TEST(MdServerListen, PlainOnlyOnLoopback) {
  net::testing::IoThread io;
  MdServerOptions options;
  options.run_path = kRunPath;
  // A host that is not loopback, which a plain ws listener must not take.
  options.host = "0.0.0.0";
  MdServer server(io.Io(), options);
  // Start must throw a runtime_error that names the host; if it returns, the next line records
  // that it listened.
  try {
    server.Start();
    ADD_FAILURE() << "plain ws served on 0.0.0.0";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), net::msg::kPlainListenNotLoopback + std::string("0.0.0.0"));
  }
}

}  // namespace
}  // namespace vexa::mdlink
