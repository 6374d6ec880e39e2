// How soon an engine step runs what waits in its io_context: live steps and
// steps with nothing else to do at once, the busy steps of a backtest within
// a bounded number of steps.
#include <boost/asio/post.hpp>

#include "engine_fixture.h"
#include "vexa/backtest/backtest_service.h"

namespace engine_test {
namespace {

struct IoPollCase {
  const char* name;
  bool backtest;
  bool busy;       // the service has work in every step
  long step_arg;   // 1: a step that may wait
  int most_steps;  // the handler has run after this many steps at the latest
};

const IoPollCase kIoPollCases[] = {
    {"live busy", false, true, 0, 1},     {"live blocking", false, false, 1, 1},
    {"backtest idle", true, false, 0, 1}, {"backtest blocking", true, true, 1, 1},
    {"backtest busy", true, true, 0, 64},
};

TEST_F(EngineTest, IoHandlersRunWithinTheStepBound) {
  for (const IoPollCase& c : kIoPollCases) {
    SCOPED_TRACE(c.name);
    auto busy_service = std::make_shared<ScriptedService>();
    busy_service->on_poll = [&c](vexa::EngineContext&) { return c.busy; };
    vexa::LkApiOptions options;
    if (c.backtest) options.backtest_service = vexa::md::BackTestService::Create(0, 1);
    auto engine = vexa::CreateEngine(options, nullptr, {busy_service});
    // The steps before the post start the backtest's count somewhere inside
    // its bound.
    for (int i = 0; i < 10; ++i) engine->RunOnce(c.step_arg);
    bool ran = false;
    boost::asio::post(engine->GetIoContext(), [&ran] { ran = true; });
    int steps = 0;
    while (!ran && steps < 200) {
      engine->RunOnce(c.step_arg);
      ++steps;
    }
    EXPECT_TRUE(ran);
    EXPECT_LE(steps, c.most_steps);
    engine->Close();
  }
}

}  // namespace
}  // namespace engine_test
