// When the trade server stops and resumes reading a session: after enough
// requests or request bytes in one step, or while enough replies wait unread;
// and while a session holds its place for a request under way.
#include "vexa/trade_server/session_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::trade_server {
namespace {

// A session whose unsent bytes the test sets, recording pauses and resumes.
class FakeSession : public net::WebsocketSession {
 public:
  uint64_t Serial() const override { return 7; }
  const net::HttpRequestView& UpgradeRequest() const override { return view_; }
  const std::string& Address() const override { return address_; }
  void Send(std::string) override {}
  std::size_t QueuedBytes() const override { return queued; }
  void PauseReading() override { calls.push_back("pause"); }
  void ResumeReading() override { calls.push_back("resume"); }
  void LoggedIn() override {}
  void Holds(bool holding) override { holds.push_back(holding); }
  void Close() override {}

  std::size_t queued = 0;
  std::vector<std::string> calls;
  std::vector<bool> holds;

 private:
  net::HttpRequestView view_;
  std::string address_ = "127.0.0.1";
};

struct ThrottleCase {
  const char* name;
  int steps;
  int requests;        // a step
  std::size_t bytes;   // a request
  std::size_t queued;  // while the step's requests are taken
  std::size_t queued_at_flush;
  bool closes;  // the session closes before the flush
  std::vector<std::string> calls;
};

TEST(SessionThrottle, PausesASessionThatSendsFasterThanItReads) {
  constexpr std::size_t kMiB = 1 << 20;
  const ThrottleCase cases[] = {
      {"eight pipelined requests a step", 3, 8, 200, 0, 0, false, {}},
      {"63 requests a step, counted afresh each step", 2, 63, 200, 0, 0, false, {}},
      {"100 requests in one step", 1, 100, 200, 0, 0, false, {"pause", "resume"}},
      {"a request of a MiB", 1, 1, kMiB, 0, 0, false, {"pause", "resume"}},
      {"just under a MiB of requests", 1, 2, kMiB / 2 - 1, 0, 0, false, {}},
      {"2 MiB of replies unread", 1, 1, 200, 2 * kMiB, 2 * kMiB, false, {"pause"}},
      {"replies read below 2 MiB by the flush",
       1,
       1,
       200,
       2 * kMiB,
       2 * kMiB - 1,
       false,
       {"pause", "resume"}},
      {"replies read before the step", 1, 1, 200, 2 * kMiB - 1, 2 * kMiB, false, {}},
      {"closed while paused", 1, 100, 200, 0, 0, true, {"pause"}},
  };
  for (const ThrottleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<FakeSession>();
    SessionThrottle throttle;
    for (int step = 0; step < c.steps; ++step) {
      session->queued = c.queued;
      for (int i = 0; i < c.requests; ++i) throttle.Took(session, c.bytes);
      session->queued = c.queued_at_flush;
      if (c.closes) throttle.Forget(session->Serial());
      throttle.Flushed();
    }
    EXPECT_EQ(session->calls, c.calls);
  }
}

// A session holds its place from its first request until a flush finds
// none of its requests under way (a login being answered), and again at its
// next request; a closed one is let go without a call.
TEST(SessionThrottle, ASessionHoldsItsPlaceWhileARequestIsUnderWay) {
  auto session = std::make_shared<FakeSession>();
  SessionThrottle throttle;
  bool under_way = true;
  const SessionThrottle::UnderWay ask = [&under_way](uint64_t serial) {
    EXPECT_EQ(serial, 7u);
    return under_way;
  };
  throttle.Took(session, 100);
  throttle.Took(session, 100);
  EXPECT_EQ(session->holds, std::vector<bool>{true});
  throttle.Flushed(ask);
  EXPECT_EQ(session->holds, std::vector<bool>{true});
  under_way = false;
  throttle.Flushed(ask);
  throttle.Flushed(ask);
  EXPECT_EQ(session->holds, (std::vector<bool>{true, false}));
  throttle.Took(session, 100);
  throttle.Forget(7);
  throttle.Flushed(ask);
  EXPECT_EQ(session->holds, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace vexa::trade_server
