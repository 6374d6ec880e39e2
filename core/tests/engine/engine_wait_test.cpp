// The blocking waits on an engine: what they step, when they give up, and the
// wait check of the engine they wait on.
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "vexa/engine/engine_wait.h"

namespace engine_test {
namespace {

const std::string kTimeoutText = "接收数据超时，请检查客户端及网络是否正常.";

// The options subscription is served: its handler answers at once, unless a
// fault of the test takes its place.
class EngineWaitTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    service->handlers[kOptionsId] = [this](const std::shared_ptr<vexa::UserCommand>& command) {
      service->context->FinishCommand(*command, 0, "");
    };
    Start();
  }
};

TEST_F(EngineWaitTest, RunUntilReadyRunsNoStepWhenReady) {
  diagnostics->ClearLogs();
  vexa::RunUntilReady(
      api, [] { return true; }, 0);
  EXPECT_TRUE(diagnostics->StepLog().empty());

  int asked = 0;
  vexa::RunUntilReady(
      api, [&] { return ++asked == 3; }, 60);
  EXPECT_EQ(diagnostics->StepLog(), (std::vector<long>{1, 1}));
}

TEST_F(EngineWaitTest, RunUntilReadyRaisesTheTimeOutAfterItsLimit) {
  diagnostics->ClearLogs();
  const auto start = Clock::now();
  try {
    vexa::RunUntilReady(
        api, [] { return false; }, 1);
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), kTimeoutText);
  }
  EXPECT_GE(Clock::now() - start, 1s);
  const auto steps = diagnostics->StepLog();
  ASSERT_FALSE(steps.empty());
  for (long arg : steps) EXPECT_EQ(arg, 1);
}

TEST_F(EngineWaitTest, RunUntilFinishedWaitsUntilTheCommandIsFinished) {
  using Kind = vexa::CommandFault::Kind;
  const struct {
    const char* what;
    std::shared_ptr<vexa::UserCommand> command;
    std::optional<vexa::CommandFault> fault;
    int32_t error_code;  // -1: any error
    std::string error_text;
    bool steps;  // false: finished without a step
  } cases[] = {
      {"unserved: refused on submission", std::make_shared<vexa::md::SubscribeQuote>(),
       std::nullopt, -1, "", false},
      {"answered by its handler", MakeOptionsCommand(), std::nullopt, 0, "", true},
      {"failed", MakeOptionsCommand(), vexa::CommandFault{Kind::kFail, 9, "拒绝", 0}, 9, "拒绝",
       true},
      {"answered after a delay", MakeOptionsCommand(), vexa::CommandFault{Kind::kDelay, 0, "", 30},
       0, "", true},
  };
  for (const auto& c : cases) {
    diagnostics->ClearCommandFaults();
    if (c.fault) diagnostics->SetCommandFault(c.command->command_id, *c.fault);
    diagnostics->ClearLogs();
    vexa::RunUntilFinished(api, c.command);
    EXPECT_EQ(c.command->status, vexa::kCommandFinished) << c.what;
    if (c.error_code < 0) {
      EXPECT_NE(c.command->error_code, 0) << c.what;
    } else {
      EXPECT_EQ(c.command->error_code, c.error_code) << c.what;
      EXPECT_EQ(c.command->error_text, c.error_text) << c.what;
    }
    // Every step of the wait may wait for input.
    const auto steps = diagnostics->StepLog();
    EXPECT_EQ(!steps.empty(), c.steps) << c.what;
    for (long arg : steps) EXPECT_EQ(arg, 1) << c.what;
  }
}

// RunUntilReadyAfter with a limit of 0 s: no time at all once the command is
// finished, however long the command took.
TEST_F(EngineWaitTest, RunUntilReadyAfterCountsItsLimitFromTheCommandsEnd) {
  using Kind = vexa::CommandFault::Kind;
  enum class Ready { kWhenFinished, kNever, kAtTheThirdLook };
  const struct {
    const char* what;
    vexa::CommandFault fault;
    Ready ready;
    bool times_out;
    std::chrono::milliseconds earliest;
  } cases[] = {
      {"answered after a delay", {Kind::kDelay, 0, "", 150}, Ready::kWhenFinished, false, 150ms},
      {"finished, never ready", {Kind::kFail, 9, "拒绝", 0}, Ready::kNever, true, 0ms},
      {"ready while the command waits",
       {Kind::kNeverAnswer, 0, "", 0},
       Ready::kAtTheThirdLook,
       false,
       0ms},
  };
  for (const auto& c : cases) {
    diagnostics->SetCommandFault(kOptionsId, c.fault);
    auto command = MakeOptionsCommand();
    api->SubmitCommand(command);
    int looks = 0;
    auto ready = [&] {
      ++looks;
      switch (c.ready) {
        case Ready::kWhenFinished:
          return command->status == vexa::kCommandFinished;
        case Ready::kNever:
          return false;
        case Ready::kAtTheThirdLook:
          return looks == 3;
      }
      return false;
    };
    const auto start = Clock::now();
    std::string error;
    try {
      vexa::RunUntilReadyAfter(api, *command, ready, 0);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.times_out ? kTimeoutText : "") << c.what;
    EXPECT_GE(Clock::now() - start, c.earliest) << c.what;
    if (c.ready == Ready::kAtTheThirdLook) {
      EXPECT_EQ(looks, 3) << c.what;
      EXPECT_EQ(command->status, vexa::kCommandSubmitted) << c.what;
    }
  }
}

// The check runs once before a wait submits and once after each of its steps;
// the first check that throws ends the wait with its exception.
struct CheckCase {
  const char* what;
  // Runs one wait on `api`.
  void (*wait)(const std::shared_ptr<vexa::LkApi>& api);
  // Checks that run before the wait's first step.
  size_t checks_before_steps;
  // The check call that throws (1 = the first); 0: none does.
  int throwing_call;
  // Whether the wait's command reaches the engine.
  bool submitted;
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }
};

void AwaitDelayedCommand(const std::shared_ptr<vexa::LkApi>& api) {
  vexa::RunUntilFinished(api, MakeOptionsCommand());
}

// Ready at the fourth look: three steps.
void AwaitThreeSteps(const std::shared_ptr<vexa::LkApi>& api) {
  int asked = 0;
  vexa::RunUntilReady(
      api, [&] { return ++asked == 4; }, 60);
}

const CheckCase kCheckCases[] = {
    {"command, checked through", AwaitDelayedCommand, 1, 0, true},
    {"command, stopped before its submission", AwaitDelayedCommand, 1, 1, false},
    {"command, stopped after its first step", AwaitDelayedCommand, 1, 2, true},
    {"condition, checked through", AwaitThreeSteps, 0, 0, false},
    {"condition, stopped after its second step", AwaitThreeSteps, 0, 2, false},
};

class WaitCheckTest : public EngineWaitTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(WaitCheckTest, RunsBeforeTheSubmissionAndAfterEveryStep) {
  const CheckCase& c = GetParam();
  diagnostics->SetCommandFault(kOptionsId, {vexa::CommandFault::Kind::kDelay, 0, "", 30});
  diagnostics->ClearLogs();
  int calls = 0;
  api->SetWaitCheck([&] {
    if (++calls == c.throwing_call) throw std::runtime_error("stopped");
  });
  bool stopped = false;
  try {
    c.wait(api);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stopped");
    stopped = true;
  }
  EXPECT_EQ(stopped, c.throwing_call != 0);
  const size_t steps = diagnostics->StepLog().size();
  EXPECT_EQ(static_cast<size_t>(calls), c.checks_before_steps + steps);
  if (c.throwing_call != 0) {
    EXPECT_EQ(calls, c.throwing_call);
  }
  EXPECT_EQ(diagnostics->CommandLog().size(), c.submitted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitCheckTest, ::testing::ValuesIn(kCheckCases));

TEST_F(EngineWaitTest, EachEngineMakesItsOwnCheckOnly) {
  // A second engine in the process, whose waits must stop at once.
  auto other = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {});
  int other_checks = 0;
  other->SetWaitCheck([&] {
    ++other_checks;
    throw std::runtime_error("the other engine is closing");
  });
  diagnostics->SetCommandFault(kOptionsId, {vexa::CommandFault::Kind::kDelay, 0, "", 30});
  int own_checks = 0;
  api->SetWaitCheck([&] { ++own_checks; });

  auto command = MakeOptionsCommand();
  vexa::RunUntilFinished(api, command);
  EXPECT_EQ(command->status, vexa::kCommandFinished);
  int asked = 0;
  vexa::RunUntilReady(
      api, [&] { return ++asked == 2; }, 60);
  EXPECT_GT(own_checks, 1);
  EXPECT_EQ(other_checks, 0);

  EXPECT_THROW(vexa::RunUntilFinished(other, MakeOptionsCommand()), std::runtime_error);
  EXPECT_EQ(other_checks, 1);
  // Without a check, a wait runs to its end.
  other->SetWaitCheck(nullptr);
  auto unserved = MakeOptionsCommand();
  vexa::RunUntilFinished(other, unserved);
  EXPECT_EQ(unserved->status, vexa::kCommandFinished);
  other->Close();
}

}  // namespace
}  // namespace engine_test
