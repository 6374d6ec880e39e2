// Commands from submission to status 2: answers, errors, time-outs, closing.
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace engine_test {
namespace {

// Error text the engine gives a command that times out; the tests compare it exactly, so it must
// match the engine's message character for character.
const std::string kTimeoutText = "接收数据超时，请检查客户端及网络是否正常.";

// A command whose Check refuses it.
struct RefusedCommand : vexa::CommandT<RefusedCommand, 90001> {
  // Check runs inside SubmitCommand. Returning false with *error filled makes the engine finish
  // the command there with kCommandRejected and this text, without any step.
  bool Check(std::string* error) override {
    *error = "数量必须大于0";
    return false;
  }
};

}  // namespace
}  // namespace engine_test

namespace tolvo {
// Empty DefineStruct overload in namespace tolvo: RefusedCommand has no members to serialize.
inline void DefineStruct(vexa::CommandSerializer&, engine_test::RefusedCommand&) {}
}  // namespace tolvo

namespace engine_test {
namespace {

// One row of the answer table: how the handler answers, whether SubmitCommand already finishes the
// command, and the code and text it must end with.
struct AnswerCase {
  const char* name;
  // How the handler answers; null: no handler is registered.
  std::function<void(vexa::EngineContext&, const vexa::UserCommand&)> answer;
  // True when SubmitCommand itself finishes the command, so the test must see kCommandFinished
  // without running a step.
  bool finished_at_submission;
  int32_t code;
  std::string text;
  // Lets gtest print a case by its name instead of dumping the struct's bytes.
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class CommandAnswerTest : public EngineTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CommandAnswerTest, FinishesWithTheAnswer) {
  const AnswerCase& c = GetParam();
  if (c.answer) {
    // Set before Start, because ScriptedService::Start registers only what the map holds at that
    // moment. The lambda captures c by reference; the parameter outlives the test body.
    service->handlers[kOptionsId] = [this, &c](const std::shared_ptr<vexa::UserCommand>& command) {
      c.answer(*service->context, *command);
    };
  }
  Start();
  auto command = MakeOptionsCommand();
  EXPECT_EQ(command->status, vexa::kCommandMade);
  api->SubmitCommand(command);
  if (c.finished_at_submission) {
    EXPECT_EQ(command->status, vexa::kCommandFinished);
  } else {
    EXPECT_EQ(command->status, vexa::kCommandSubmitted);
    // A non-blocking step runs the handler, which answers (or throws) inside it, so one step is
    // enough to finish.
    api->RunOnce(0);
  }
  EXPECT_EQ(command->status, vexa::kCommandFinished);
  EXPECT_EQ(command->error_code, c.code);
  EXPECT_EQ(command->error_text, c.text);
}

// Success finishes with 0 and empty text. Error passes code 7 and its text through. A throwing
// handler gives kCommandHandlerFailed with the exception's what() as text. With a null answer no
// handler is registered, so SubmitCommand finishes the command at once with kCommandNoHandler and
// a text that names 20002, the options command's id.
INSTANTIATE_TEST_SUITE_P(
    Answers, CommandAnswerTest,
    ::testing::Values(AnswerCase{"Success",
                                 [](vexa::EngineContext& ctx, const vexa::UserCommand& cmd) {
                                   ctx.FinishCommand(cmd);
                                 },
                                 false, 0, ""},
                      AnswerCase{"Error",
                                 [](vexa::EngineContext& ctx, const vexa::UserCommand& cmd) {
                                   ctx.FinishCommand(cmd, 7, "合约不存在");
                                 },
                                 false, 7, "合约不存在"},
                      AnswerCase{"HandlerThrows",
                                 [](vexa::EngineContext&, const vexa::UserCommand&) {
                                   throw std::runtime_error("行情服务未就绪");
                                 },
                                 false, vexa::kCommandHandlerFailed, "行情服务未就绪"},
                      AnswerCase{"NoHandler", nullptr, true, vexa::kCommandNoHandler,
                                 "没有处理该命令的服务, 命令编号: 20002."}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal happens at submission, so status and error are final before any RunOnce.
TEST_F(EngineTest, CommandRefusedByItsCheckFinishesAtSubmission) {
  Start();
  auto command = std::make_shared<RefusedCommand>();
  api->SubmitCommand(command);
  EXPECT_EQ(command->status, vexa::kCommandFinished);
  EXPECT_EQ(command->error_code, vexa::kCommandRejected);
  EXPECT_EQ(command->error_text, "数量必须大于0");
}

TEST_F(EngineTest, UnansweredCommandFinishesByItsTimeout) {
  // The handler only keeps the command, so nothing answers it. Keeping it also lets the test
  // answer it late below.
  std::shared_ptr<vexa::UserCommand> held;
  service->handlers[kOptionsId] = [&](const std::shared_ptr<vexa::UserCommand>& c) { held = c; };
  Start();
  auto command = MakeOptionsCommand();
  command->timeout_ms = 30;
  const auto start = Clock::now();
  api->SubmitCommand(command);
  // StepUntil runs blocking steps, so the engine's wait has to end at the 30 ms deadline rather
  // than sleep past it.
  ASSERT_TRUE(StepUntil([&] { return command->status == vexa::kCommandFinished; }));
  // The time-out must not fire before the deadline.
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_EQ(held, command);
  EXPECT_EQ(command->error_code, vexa::kCommandTimedOut);
  EXPECT_EQ(command->error_text, kTimeoutText);

  // An answer after the time-out changes nothing.
  service->context->FinishCommand(*held, 0, "");
  // The late FinishCommand is processed in this step, but a finished command keeps its time-out
  // code and text.
  api->RunOnce(0);
  EXPECT_EQ(command->error_code, vexa::kCommandTimedOut);
  EXPECT_EQ(command->error_text, kTimeoutText);
}

// Every unanswered command times out at its own deadline: one that comes
// before the deadline waited for moves the wait up, an answered command's
// deadline passes without effect, and a later deadline is still kept.
TEST_F(EngineTest, EachUnansweredCommandTimesOutAtItsOwnDeadline) {
  // Each submitted command is pushed here by the handler and never answered, so only deadlines end
  // them.
  std::vector<std::shared_ptr<vexa::UserCommand>> held;
  service->handlers[kOptionsId] = [&](const std::shared_ptr<vexa::UserCommand>& c) {
    held.push_back(c);
  };
  Start();
  auto submit = [&](int32_t timeout_ms) {
    auto command = MakeOptionsCommand();
    command->timeout_ms = timeout_ms;
    api->SubmitCommand(command);
    return command;
  };
  // Submitted first with a 60 s deadline, so the engine is waiting on a far deadline when the 30
  // ms one arrives.
  auto slow = submit(60000);
  auto start = Clock::now();
  auto quick = submit(30);
  // Passes only if the 30 ms deadline shortened the pending wait; otherwise StepUntil's 3 s limit
  // runs out.
  ASSERT_TRUE(StepUntil([&] { return quick->status == vexa::kCommandFinished; }));
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_EQ(quick->error_code, vexa::kCommandTimedOut);

  start = Clock::now();
  auto answered = submit(20);
  auto later = submit(60);
  // This step runs the handlers of both new commands, so answered is pending in the engine before
  // it is answered.
  api->RunOnce(0);
  service->context->FinishCommand(*answered);
  // The answer is processed here, before answered's 20 ms deadline has passed.
  api->RunOnce(0);
  EXPECT_EQ(answered->status, vexa::kCommandFinished);
  // StepUntil runs past answered's 20 ms deadline; that deadline must not disturb the finished
  // command or drop later's 60 ms one.
  ASSERT_TRUE(StepUntil([&] { return later->status == vexa::kCommandFinished; }));
  EXPECT_GE(Clock::now() - start, 60ms);
  EXPECT_EQ(later->error_code, vexa::kCommandTimedOut);
  // Still 0: a deadline that passes after the answer does not overwrite it.
  EXPECT_EQ(answered->error_code, 0);
  // The 60 s command is still pending, so its deadline was kept without firing.
  EXPECT_EQ(slow->status, vexa::kCommandSubmitted);
  // 4 = slow, quick, answered and later, each handled once.
  EXPECT_EQ(held.size(), 4u);
}

TEST_F(EngineTest, CommandWithoutTimeFinishesInTheFirstSteps) {
  service->handlers[kOptionsId] = [](const std::shared_ptr<vexa::UserCommand>&) {};
  Start();
  auto command = MakeOptionsCommand();
  // 0 gives the command no time at all, not an endless wait: it times out within the 500 ms limit.
  command->timeout_ms = 0;
  api->SubmitCommand(command);
  ASSERT_TRUE(StepUntil([&] { return command->status == vexa::kCommandFinished; }, 500ms));
  EXPECT_EQ(command->error_code, vexa::kCommandTimedOut);
}

TEST_F(EngineTest, SubmittingAPendingCommandAgainIsRefused) {
  service->handlers[kOptionsId] = [](const std::shared_ptr<vexa::UserCommand>&) {};
  Start();
  auto command = MakeOptionsCommand();
  api->SubmitCommand(command);
  // A command still pending is refused with logic_error; a null command with invalid_argument.
  EXPECT_THROW(api->SubmitCommand(command), std::logic_error);
  EXPECT_THROW(api->SubmitCommand(nullptr), std::invalid_argument);
}

TEST_F(EngineTest, FinishedCommandCanBeSubmittedAgain) {
  int calls = 0;
  service->handlers[kOptionsId] = [&](const std::shared_ptr<vexa::UserCommand>& c) {
    // Finishes with a code that counts calls: round 1 gets 1, round 2 gets 2.
    service->context->FinishCommand(*c, ++calls, "");
  };
  Start();
  auto command = MakeOptionsCommand();
  for (int round = 1; round <= 2; ++round) {
    api->SubmitCommand(command);
    // Resubmission resets the code: in round 2 it drops from 1 back to 0 before the step runs the
    // handler.
    EXPECT_EQ(command->error_code, 0);
    api->RunOnce(0);
    EXPECT_EQ(command->status, vexa::kCommandFinished);
    EXPECT_EQ(command->error_code, round);
  }
}

TEST_F(EngineTest, HandlerRunsInTheStepAfterSubmission) {
  int handled = 0;
  service->handlers[kOptionsId] = [&](const std::shared_ptr<vexa::UserCommand>&) { ++handled; };
  Start();
  api->SubmitCommand(MakeOptionsCommand());
  // SubmitCommand only queues the command; its handler runs in the next step.
  EXPECT_EQ(handled, 0);
  api->RunOnce(0);
  EXPECT_EQ(handled, 1);
}

TEST_F(EngineTest, CommandFinishesAfterTheRecordsItsServiceApplied) {
  service->handlers[kOptionsId] = [this](const std::shared_ptr<vexa::UserCommand>& c) {
    // The record is applied before the command is finished. The callback below must find it in the
    // store, so records reach the store before the finish is reported.
    service->context->Apply("SHFE", MakeExchange("SHFE", "上海期货交易所"));
    service->context->FinishCommand(*c);
  };
  Start();
  bool record_seen = false;
  api->AsyncRequest<vexa::md::SubscribeOptionsByUnderlyingSymbol>(
      MakeOptionsCommand(), [&](std::shared_ptr<vexa::md::SubscribeOptionsByUnderlyingSymbol> c) {
        EXPECT_EQ(c->status, vexa::kCommandFinished);
        auto node = Node<vexa::md::Exchange>("SHFE");
        record_seen = node && node->latest && node->latest->name == "上海期货交易所";
      });
  api->RunOnce(0);
  EXPECT_TRUE(record_seen);
}

TEST_F(EngineTest, AsyncCallbackOfACommandFinishedAtSubmissionRunsInALaterStep) {
  Start();
  int calls = 0;
  // With no handler the command finishes inside SubmitCommand, yet its callback still waits for a
  // step.
  api->SubmitCommandAsync(MakeOptionsCommand(), [&](std::shared_ptr<vexa::UserCommand> c) {
    ++calls;
    EXPECT_EQ(c->error_code, vexa::kCommandNoHandler);
  });
  EXPECT_EQ(calls, 0);
  api->RunOnce(0);
  EXPECT_EQ(calls, 1);
  // A second step must not run the callback again.
  api->RunOnce(0);
  EXPECT_EQ(calls, 1);
}

TEST_F(EngineTest, CallbackExceptionReachesTheCallerAndTheNextStepWorks) {
  Start();
  std::vector<int> order;
  // This callback throws. The test checks that the exception leaves RunOnce and that the second
  // callback is deferred, not lost.
  api->SubmitCommandAsync(MakeOptionsCommand("1"), [&](std::shared_ptr<vexa::UserCommand>) {
    order.push_back(1);
    throw std::runtime_error("strategy error");
  });
  api->SubmitCommandAsync(MakeOptionsCommand("2"),
                          [&](std::shared_ptr<vexa::UserCommand>) { order.push_back(2); });
  // A record queued for the same step is applied and snapshotted although
  // the step ends with the exception.
  service->context->Apply("DCE", MakeExchange("DCE", "大连商品交易所"));
  try {
    api->RunOnce(0);
    FAIL() << "the callback's exception did not leave RunOnce";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "strategy error");
  }
  // The throw stopped the step before callback 2.
  EXPECT_EQ(order, std::vector<int>{1});
  auto node = Node<vexa::md::Exchange>("DCE");
  ASSERT_TRUE(node);
  // The record queued before the step was applied and snapshotted before the callbacks ran.
  EXPECT_EQ(node->snap, node->latest);

  // The next step runs the remaining callback, and the failed one is not run again.
  EXPECT_NO_THROW(api->RunOnce(0));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // With nothing left, the step returns 0.
  EXPECT_EQ(api->RunOnce(0), 0);
}

TEST_F(EngineTest, CloseFinishesPendingCommandsAndRefusesLaterOnes) {
  service->handlers[kOptionsId] = [](const std::shared_ptr<vexa::UserCommand>&) {};
  Start();
  auto pending = MakeOptionsCommand("1");
  int callbacks = 0;
  api->SubmitCommandAsync(pending, [&](std::shared_ptr<vexa::UserCommand>) { ++callbacks; });
  api->RunOnce(0);
  // Close finishes the pending command with kCommandEngineClosed and stops the service once.
  api->Close();
  EXPECT_EQ(pending->status, vexa::kCommandFinished);
  EXPECT_EQ(pending->error_code, vexa::kCommandEngineClosed);
  EXPECT_EQ(service->stops, 1);
  // A second Close is a no-op: Stop is not called again.
  api->Close();
  EXPECT_EQ(service->stops, 1);

  auto later = MakeOptionsCommand("2");
  // After Close, submission finishes the command at once with kCommandEngineClosed and a non-empty
  // text.
  api->SubmitCommand(later);
  EXPECT_EQ(later->status, vexa::kCommandFinished);
  EXPECT_EQ(later->error_code, vexa::kCommandEngineClosed);
  EXPECT_FALSE(later->error_text.empty());

  // Callbacks are not run by Close; a later step runs them.
  EXPECT_EQ(callbacks, 0);
  // RunOnce still runs pending callbacks after Close.
  api->RunOnce(0);
  EXPECT_EQ(callbacks, 1);
}

TEST_F(EngineTest, RunOnceFromInsideAStepIsRefused) {
  Start();
  api->SubmitCommandAsync(MakeOptionsCommand(),
                          [&](std::shared_ptr<vexa::UserCommand>) { api->RunOnce(0); });
  EXPECT_THROW(api->RunOnce(0), std::logic_error);
  // The callback already ran and is not repeated, so the next step is clean.
  EXPECT_NO_THROW(api->RunOnce(0));
}

TEST_F(EngineTest, TradingUnitServiceTakesDeletions) {
  Start();
  ASSERT_NE(api->GetTradingUnitService(), nullptr);
  // Deleting a unit that was never created does not throw.
  EXPECT_NO_THROW(api->GetTradingUnitService()->DeleteUnit("sim-1", 0));
}

}  // namespace
}  // namespace engine_test
