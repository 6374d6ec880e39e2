// The command log and fault injection that tests use from outside.
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace engine_test {
namespace {

TEST_F(EngineTest, CommandLogHoldsIdRequestIdAndText) {
  Start();
  auto chart = std::make_shared<vexa::md::SubscribeChartLatest>();
  chart->request_id = "lumak2_sub_tick_7";
  chart->symbols = {"SHFE.cu2601"};
  chart->data_length = 200;
  api->SubmitCommand(MakeOptionsCommand("16807"));
  api->SubmitCommand(chart);
  // The log is written at submission, before any step: one entry per command, in order.
  const auto log = diagnostics->CommandLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].command_id, 20002);
  EXPECT_EQ(log[0].request_id, "16807");
  // The entry holds the command's JSON body as ToJson writes it.
  EXPECT_EQ(log[0].json, R"({"request_id":"16807","symbols":["SHFE.cu2601"]})");
  EXPECT_EQ(log[1].command_id, 20004);
  EXPECT_EQ(log[1].request_id, "lumak2_sub_tick_7");
  // Sequence numbers of consecutive submissions differ by 1.
  EXPECT_EQ(log[1].sequence, log[0].sequence + 1);
  diagnostics->ClearLogs();
  EXPECT_TRUE(diagnostics->CommandLog().empty());
}

struct FaultCase {
  const char* name;
  // Fault for the command id. Its aggregate fields are kind, code, text and a delay in
  // milliseconds.
  vexa::CommandFault fault;
  int32_t timeout_ms;
  bool handler_called;
  int32_t code;
  std::string text;
  // Least time that must pass between submission and finish.
  std::chrono::milliseconds at_least;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class FaultTest : public EngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, FaultDecidesHowTheCommandEnds) {
  const FaultCase& c = GetParam();
  int handled = 0;
  service->handlers[kOptionsId] = [&](const std::shared_ptr<vexa::UserCommand>& command) {
    ++handled;
    service->context->FinishCommand(*command);
  };
  Start();
  // Set after Start and keyed by command id, so it applies to the next options command.
  diagnostics->SetCommandFault(kOptionsId, c.fault);
  auto command = MakeOptionsCommand();
  command->timeout_ms = c.timeout_ms;
  const auto start = Clock::now();
  api->SubmitCommand(command);
  ASSERT_TRUE(StepUntil([&] { return command->status == vexa::kCommandFinished; }));
  EXPECT_GE(Clock::now() - start, c.at_least);
  // Fail and faults that end in a time-out keep the handler from running; Delay runs it after the
  // delay.
  EXPECT_EQ(handled > 0, c.handler_called);
  EXPECT_EQ(command->error_code, c.code);
  EXPECT_EQ(command->error_text, c.text);

  // Cleared faults leave later commands alone.
  diagnostics->ClearCommandFault(kOptionsId);
  auto next = MakeOptionsCommand();
  api->SubmitCommand(next);
  api->RunOnce(0);
  EXPECT_EQ(next->status, vexa::kCommandFinished);
  EXPECT_EQ(next->error_code, 0);
}

// Fail finishes with its own code and text. Delay 40 holds the answer at least 40 ms. A 5000 ms
// delay past a 30 ms timeout ends in a time-out. NeverAnswer also times out at 30 ms.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"Fail",
                  {vexa::CommandFault::Kind::kFail, 42, "资金不足", 0},
                  10000,
                  false,
                  42,
                  "资金不足",
                  0ms},
        FaultCase{"Delay", {vexa::CommandFault::Kind::kDelay, 0, "", 40}, 10000, true, 0, "", 40ms},
        FaultCase{"DelayBeyondTimeout",
                  {vexa::CommandFault::Kind::kDelay, 0, "", 5000},
                  30,
                  false,
                  vexa::kCommandTimedOut,
                  "接收数据超时，请检查客户端及网络是否正常.",
                  30ms},
        FaultCase{"NeverAnswer",
                  {vexa::CommandFault::Kind::kNeverAnswer, 0, "", 0},
                  30,
                  false,
                  vexa::kCommandTimedOut,
                  "接收数据超时，请检查客户端及网络是否正常.",
                  30ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FailFaultAppliesToCommandsWithoutHandler) {
  Start();
  // Id 20001 is SubscribeObjectInfo, which has no handler. Without the fault it would finish
  // inside SubmitCommand with kCommandNoHandler.
  diagnostics->SetCommandFault(20001, {vexa::CommandFault::Kind::kFail, 3, "拒绝", 0});
  auto command = std::make_shared<vexa::md::SubscribeObjectInfo>();
  api->SubmitCommand(command);
  // With the fault, the command stays submitted until a step applies the fault's code and text.
  EXPECT_EQ(command->status, vexa::kCommandSubmitted);
  api->RunOnce(0);
  EXPECT_EQ(command->error_code, 3);
  EXPECT_EQ(command->error_text, "拒绝");
}

TEST_F(EngineTest, MdSessionNeverReadyHoldsBackReadiness) {
  Start();
  auto status = [&]() -> int {
    // Returns -1 while the session record is absent, so a missing record cannot pass for status 0.
    auto node = Node<vexa::md::Session>("md_session");
    return node && node->latest ? node->latest->status : -1;
  };
  diagnostics->SetMdSessionNeverReady(true);
  service->context->SetMdSessionStatus(0);
  api->RunOnce(0);
  EXPECT_EQ(status(), 0);
  service->context->SetMdSessionStatus(1);
  api->RunOnce(0);
  // While the flag is set, status 0 is published but status 1 is held back.
  EXPECT_EQ(status(), 0);

  diagnostics->SetMdSessionNeverReady(false);
  api->RunOnce(0);
  // Clearing the flag lets the next step publish the held status 1.
  EXPECT_EQ(status(), 1);
}

}  // namespace
}  // namespace engine_test
