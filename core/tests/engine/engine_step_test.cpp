// One engine step: applying records, snapshots, view callbacks, the blocking
// wait and its hooks.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "vexa/store/series_columns.h"

namespace engine_test {
namespace {

using Exchange = vexa::md::Exchange;

TEST_F(EngineTest, SnapshotsFollowTheSteps) {
  Start();
  auto first = MakeExchange("SHFE", "one");
  service->context->Apply("SHFE", first);
  // The step applies the record and returns 1: latest and snap both hold it, and there is no
  // earlier snapshot.
  EXPECT_EQ(api->RunOnce(0), 1);
  auto node = Node<Exchange>("SHFE");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->latest, first);
  EXPECT_EQ(node->snap, first);
  EXPECT_EQ(node->prev_snap, nullptr);

  auto second = MakeExchange("SHFE", "two");
  service->context->Apply("SHFE", second);
  EXPECT_EQ(api->RunOnce(0), 1);
  EXPECT_EQ(node->snap, second);
  // The old snap moves to prev_snap when the new one is taken.
  EXPECT_EQ(node->prev_snap, first);

  // A step without records leaves the snapshots alone.
  EXPECT_EQ(api->RunOnce(0), 0);
  EXPECT_EQ(node->snap, second);
  EXPECT_EQ(node->prev_snap, first);
}

TEST_F(EngineTest, RecordsAreAppliedInQueueOrderAndDeletionsRemoveTheKey) {
  Start();
  service->context->Apply("CZCE", MakeExchange("CZCE", "a"));
  service->context->Apply("CZCE", MakeExchange("CZCE", "b"));
  api->RunOnce(0);
  auto node = Node<Exchange>("CZCE");
  ASSERT_TRUE(node);
  // Both records land in one step in queue order, so the last one wins.
  EXPECT_EQ(node->latest->name, "b");

  // A null record is a deletion: the key leaves the map, but the node object keeps its prev_snap.
  service->context->Apply("CZCE", std::shared_ptr<Exchange>());
  EXPECT_EQ(api->RunOnce(0), 1);
  EXPECT_EQ(Node<Exchange>("CZCE"), nullptr);
  EXPECT_EQ(node->latest, nullptr);
  EXPECT_EQ(node->snap, nullptr);
  EXPECT_EQ(node->prev_snap->name, "b");
}

TEST_F(EngineTest, UpdateCallbacksSeeTheNewSnapshot) {
  Start();
  auto view = Store().CreateView<Exchange>(nullptr);
  int calls = 0;
  view->AddUpdateCallback("1", [&](std::shared_ptr<vexa::ContentNode<Exchange>> node, bool) {
    ++calls;
    // Callbacks run after the snapshot is taken and after notified is set to the new record.
    EXPECT_EQ(node->snap, node->latest);
    EXPECT_EQ(node->notified, node->latest);
  });
  service->context->Apply("SHFE", MakeExchange("SHFE", "one"));
  api->RunOnce(0);
  EXPECT_EQ(calls, 1);
  api->RunOnce(0);
  EXPECT_EQ(calls, 1);  // nothing changed
  service->context->Apply("SHFE", MakeExchange("SHFE", "two"));
  api->RunOnce(0);
  EXPECT_EQ(calls, 2);
}

TEST_F(EngineTest, DeadUpdateCallbackIsNeverCalled) {
  Start();
  auto kept = Store().CreateView<Exchange>(nullptr);
  auto dropped = Store().CreateView<Exchange>(nullptr);
  // Two handles on one named view: dropping one retires only its callback.
  auto named_a = Store().readers.front()->CreateView<Exchange>("exchanges", true, nullptr);
  auto named_b = Store().readers.front()->CreateView<Exchange>("exchanges", true, nullptr);
  std::vector<std::string> calls;
  auto record_call = [&](std::string id) {
    return
        [&calls, id](std::shared_ptr<vexa::ContentNode<Exchange>>, bool) { calls.push_back(id); };
  };
  kept->AddUpdateCallback("kept", record_call("kept"));
  dropped->AddUpdateCallback("dropped", record_call("dropped"));
  named_a->AddUpdateCallback("a", record_call("a"));
  named_b->AddUpdateCallback("b", record_call("b"));
  // Only callbacks added through the dropped handles must stop.
  dropped.reset();
  named_b.reset();

  service->context->Apply("INE", MakeExchange("INE", "x"));
  api->RunOnce(0);
  // Only kept and a are called, in this order.
  EXPECT_EQ(calls, (std::vector<std::string>{"kept", "a"}));
}

TEST_F(EngineTest, RecordPutInByReplaceRecordIsSnapshottedByTheNextStep) {
  Start();
  auto record = MakeExchange("GFEX", "g");
  // ReplaceRecord sets latest at once; snap waits for the next step, which returns 1 for it.
  auto node = Store().ReplaceRecord(record);
  EXPECT_EQ(node->latest, record);
  EXPECT_EQ(node->snap, nullptr);
  EXPECT_EQ(api->RunOnce(0), 1);
  EXPECT_EQ(node->snap, record);
  EXPECT_EQ(api->RunOnce(0), 0);
}

TEST_F(EngineTest, SeriesStorageReleasedByAReaderIsFreedByTheNextStep) {
  Start();
  vexa::sdb::KlineRange& range = api->GetKlineSeriesTable()->Get("SHFE.cu2601", 60'000'000'000);
  vexa::sdb::KlineRange::Reader reader;
  // The reader must be registered before a window can be taken.
  range.add_reader(&reader);
  range.get(0, 10, false);
  // Releasing the only window retires its cluster; the columns wait for the
  // engine's collector, which runs at the end of a step.
  range.release(0, 10);
  // The freed columns are queued on the collector, not freed yet.
  EXPECT_FALSE(api->GetKlineSeriesTable()->collector->tasks.empty());
  api->RunOnce(0);
  EXPECT_TRUE(api->GetKlineSeriesTable()->collector->tasks.empty());
  // After the step, the range no longer holds storage at index 0.
  EXPECT_EQ(std::get<0>(range.locate(0)), nullptr);
  range.remove_reader(&reader);
}

TEST_F(EngineTest, RecordsQueuedAfterApplyLandInTheSameStep) {
  // A service that reacts to a fresh record (as order matching reacts to a
  // quote) sees it in AfterApply, and its own records land in that step.
  service->after_apply = [](vexa::EngineContext& context) {
    auto& nodes = context.Store().readers.front()->Nodes<Exchange>();
    // Without this guard the reaction would be applied again in every later step.
    if (nodes.count("SHFE") && !nodes.count("SHFE-seen")) {
      context.Apply("SHFE-seen", MakeExchange("SHFE-seen", "reaction"));
    }
  };
  Start();
  service->context->Apply("SHFE", MakeExchange("SHFE", "quote"));
  // Both records land in this one step, and RunOnce still returns 1, not 2.
  EXPECT_EQ(api->RunOnce(0), 1);
  auto reaction = Node<Exchange>("SHFE-seen");
  ASSERT_TRUE(reaction);
  // The reaction was snapshotted in the same step that applied the quote.
  EXPECT_EQ(reaction->snap, reaction->latest);
}

// Records which hooks ran, and whether the store changed while the lock
// would have been released.
struct HookLog {
  std::vector<std::string> calls;
  // Set between the hooks; checks that they come in before/after pairs and never nest.
  bool inside = false;
};

class WaitTest : public EngineTest {
 protected:
  void StartWithHooks() {
    Start();
    api->SetWaitHooks(
        [this] {
          log.calls.push_back("before");
          EXPECT_FALSE(log.inside);
          log.inside = true;
        },
        [this] {
          log.calls.push_back("after");
          EXPECT_TRUE(log.inside);
          log.inside = false;
        });
  }
  HookLog log;
};

TEST_F(WaitTest, NonBlockingStepWithNothingToDoReturnsAtOnce) {
  StartWithHooks();
  const auto start = Clock::now();
  // A step with 0 never waits or calls the hooks: 100 such steps take under 40 ms.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(api->RunOnce(0), 0);
  EXPECT_LT(Clock::now() - start, 40ms);
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(WaitTest, BlockingStepWithNothingToDoWaitsBoundedBetweenTheHooks) {
  StartWithHooks();
  const auto start = Clock::now();
  // With nothing to do, a step with 1 waits a bounded time, at least 45 ms here, between one
  // before and one after call.
  EXPECT_EQ(api->RunOnce(1), 0);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 45ms);
  EXPECT_LT(waited, 1000ms);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"before", "after"}));
}

TEST_F(WaitTest, BlockingStepWithWorkReadyDoesNotWait) {
  StartWithHooks();
  service->context->Apply("SHFE", MakeExchange("SHFE", "x"));
  // A record is already queued, so the step applies it without waiting and without the hooks.
  EXPECT_EQ(api->RunOnce(1), 1);
  EXPECT_TRUE(log.calls.empty());

  // A command answered by its handler counts as ready work too.
  service->context->RegisterHandler(
      kOptionsId,
      [this](const std::shared_ptr<vexa::UserCommand>& c) { service->context->FinishCommand(*c); });
  auto command = MakeOptionsCommand();
  api->SubmitCommand(command);
  api->RunOnce(1);
  EXPECT_EQ(command->status, vexa::kCommandFinished);
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(WaitTest, InputDuringTheWaitIsAppliedAfterTheSecondHook) {
  StartWithHooks();
  // A timer of the io_context queues a record during the wait; the store
  // must not change before the second hook ran.
  boost::asio::steady_timer timer(api->GetIoContext(), 10ms);
  bool queued_inside = false;
  timer.async_wait([&](const boost::system::error_code& ec) {
    if (ec) return;
    queued_inside = log.inside;
    service->context->Apply("DCE", MakeExchange("DCE", "d"));
  });
  // Replaces the hooks so that the after hook can check that the store is still unchanged.
  api->SetWaitHooks(
      [this] {
        log.calls.push_back("before");
        log.inside = true;
      },
      [this] {
        log.calls.push_back("after");
        log.inside = false;
        EXPECT_EQ(Node<Exchange>("DCE"), nullptr);
      });
  const auto start = Clock::now();
  EXPECT_EQ(api->RunOnce(1), 1);
  // The timer's record ends the wait early, well before the bound.
  EXPECT_LT(Clock::now() - start, 45ms);  // woken by the timer, not the bound
  EXPECT_TRUE(queued_inside);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"before", "after"}));
  // The record queued during the wait is applied once the after hook has run.
  ASSERT_TRUE(Node<Exchange>("DCE"));
}

TEST_F(WaitTest, HooksStayPairedWhenAHandlerThrowsDuringTheWait) {
  StartWithHooks();
  boost::asio::post(api->GetIoContext(), [] {});  // keeps the first poll busy
  // Leaves the io_context with no queued work before the throwing timer is set.
  api->RunOnce(1);
  boost::asio::steady_timer timer(api->GetIoContext(), 5ms);
  timer.async_wait([](const boost::system::error_code&) { throw std::runtime_error("socket"); });
  // The timer's handler throws during the wait, and the exception leaves RunOnce.
  EXPECT_THROW(api->RunOnce(1), std::runtime_error);
  // The after hook still ran, so the pair stays balanced despite the throw.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"before", "after"}));
  EXPECT_FALSE(log.inside);
  // The engine keeps working after the exception.
  EXPECT_EQ(api->RunOnce(0), 0);
}

TEST_F(EngineTest, StepsAreLogged) {
  Start();
  diagnostics->ClearLogs();
  api->RunOnce(0);
  api->RunOnce(1);
  api->RunOnce(0);
  // The step log records each RunOnce argument, in call order.
  EXPECT_EQ(diagnostics->StepLog(), (std::vector<long>{0, 1, 0}));
}

}  // namespace
}  // namespace engine_test
