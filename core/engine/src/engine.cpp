#include "engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "step_errors.h"
#include "vexa/records/md.h"

namespace vexa::engine {

namespace {

// Longest blocking wait of one step.
constexpr auto kMaxWait = std::chrono::milliseconds(50);

// Longest wait of a close for its connections to close.
constexpr auto kCloseWait = std::chrono::milliseconds(300);

// How late a running backtest may see a socket or timer event: see
// Engine::IoPollDue.
constexpr int kIoPollSteps = 64;
// The wall clock is read at every kIoClockSteps-th of those steps only: a read
// costs a few percent of a replay step.
constexpr int kIoClockSteps = 8;
constexpr auto kIoPollInterval = std::chrono::milliseconds(1);

constexpr uint8_t kMdSessionReady = 1;

// Calls the second wait hook when the wait ends, also by an exception.
class WaitHookPair {
 public:
  WaitHookPair(const LkApi::WaitHook& before, const LkApi::WaitHook& after) : after_(after) {
    if (before) before();
  }
  ~WaitHookPair() noexcept(false) {
    if (!after_) return;
    if (std::uncaught_exceptions() > 0) {
      try {
        after_();
      } catch (...) {
      }
    } else {
      after_();
    }
  }
  WaitHookPair(const WaitHookPair&) = delete;
  WaitHookPair& operator=(const WaitHookPair&) = delete;

 private:
  const LkApi::WaitHook& after_;
};

// Marks the engine as inside a step for the duration of RunOnce.
class StepFlag {
 public:
  explicit StepFlag(bool& flag) : flag_(flag) {
    if (flag_) throw std::logic_error("LkApi::RunOnce called from inside an engine step");
    flag_ = true;
  }
  ~StepFlag() { flag_ = false; }

 private:
  bool& flag_;
};

// The engine's store: one reader, which carries the module's views.
std::shared_ptr<NodeDb> MakeEngineStore() {
  auto store = std::make_shared<NodeDb>();
  store->AddReader();
  return store;
}

}  // namespace

Engine::Engine(const LkApiOptions& options, plexo::Logger* logger, ServiceList services)
    : work_(io_.get_executor()),
      options_(options),
      logger_(logger),
      store_(MakeEngineStore()),
      store_step_(*store_, series_.collector),
      commands_(io_),
      services_(std::move(services)) {}

Engine::~Engine() {
  Close();
}

void Engine::StartServices() {
  for (auto& service : services_) service->Start(*this);
}

int Engine::RunOnce(long arg) {
  return Step(arg, kMaxWait);
}

int Engine::RunOnceWaitingAtMost(std::chrono::nanoseconds longest_wait) {
  return Step(kWaitingStep, std::clamp<std::chrono::nanoseconds>(longest_wait, {}, kMaxWait));
}

int Engine::Step(long arg, std::chrono::nanoseconds longest_wait) {
  if (step_log_.size() == kLogCapacity) step_log_.pop_front();
  step_log_.push_back(arg);
  StepFlag in_step(in_step_);
  step_arg_ = arg;
  step_changed_ = false;

  bool ready = PollReady();
  if (!ready && arg == kWaitingStep) {
    WaitForInput(longest_wait);
    PollReady();
  }

  StepErrors errors;
  bool applied = store_step_.ApplyQueued(errors);
  if (!closed_) {
    for (auto& service : services_) errors.Run([&] { service->AfterApply(*this); });
    applied = store_step_.ApplyQueued(errors) || applied;
  }
  commands_.FinishAnswered();
  errors.Run([&] { commands_.RunCallbacks(); });
  const bool connection_only = ConnectionOnlyChange();
  const bool changed = store_step_.RotateSnapshots() || applied || step_changed_;
  if (changed) store_step_.NotifyViews(errors);
  store_step_.RunCollectorTasks(errors);
  errors.RethrowFirst();
  return changed && !connection_only ? 1 : 0;
}

bool Engine::ConnectionOnlyChange() const {
  // A backtest's steps are those of its rows and of what the strategy did,
  // whether or not the market-data server's connection dropped or came back
  // meanwhile: a step that changed the "md_session" record only is no change
  // to the caller. The record's views are still told (the user's notices).
  constexpr uint64_t kSessionType = uint64_t{1} << NodeDb::kIndex<md::Session>;
  return options_.backtest_service && !step_changed_ && store_step_.TouchedTypes() == kSessionType;
}

bool Engine::PollReady() {
  const bool io_due = IoPollDue();
  bool ready = io_due && PollIo();
  ready = commands_.DispatchSubmitted() || ready;
  if (!closed_) {
    for (auto& service : services_) ready = service->Poll(*this) || ready;
  }
  ready = ready || commands_.HasWork() || store_step_.HasWork();
  // A step with nothing else to do always looks at the io_context.
  if (!ready && !io_due) ready = PollIo();
  return ready;
}

// A poll of the io_context costs a system call (a wait of no time for socket
// events) even when nothing is there. Live steps and blocking steps poll it
// every time. The non-blocking steps of a backtest, which the replay keeps
// busy, poll it once kIoPollSteps steps or kIoPollInterval of wall time have
// passed since the last poll (looked at every kIoClockSteps steps),
// whichever comes first, and whenever a step has nothing else to do. Nothing
// is lost: an event waits in the io_context until that poll, so a running
// backtest sees a socket or timer event at most that much later.
bool Engine::IoPollDue() {
  if (!options_.backtest_service || step_arg_ != 0) return true;
  if (++steps_without_io_poll_ >= kIoPollSteps) return true;
  if (steps_without_io_poll_ % kIoClockSteps != 0) return false;
  return std::chrono::steady_clock::now() - last_io_poll_ >= kIoPollInterval;
}

bool Engine::PollIo() {
  steps_without_io_poll_ = 0;
  if (options_.backtest_service) last_io_poll_ = std::chrono::steady_clock::now();
  if (io_.stopped()) io_.restart();
  return io_.poll() > 0;
}

void Engine::WaitForInput(std::chrono::nanoseconds longest_wait) {
  WaitHookPair hooks(before_wait_, after_wait_);
  io_.run_one_for(longest_wait);
}

void Engine::SubmitCommand(std::shared_ptr<UserCommand> command) {
  commands_.Submit(std::move(command), nullptr);
}

void Engine::SubmitCommandAsync(std::shared_ptr<UserCommand> command, CommandCallback callback) {
  commands_.Submit(std::move(command), std::move(callback));
}

void Engine::SetWaitHooks(WaitHook before_wait, WaitHook after_wait) {
  before_wait_ = std::move(before_wait);
  after_wait_ = std::move(after_wait);
}

void Engine::Close() {
  if (closed_) return;
  closed_ = true;
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
    try {
      (*it)->Stop();
    } catch (...) {
      // Close runs at process exit too; a service that fails to stop must not
      // keep the others running.
    }
  }
  commands_.Close();
  // The sessions the services ended close their connections on the
  // io_context: it runs until they are closed (at most kCloseWait), so that
  // no connection outlives the engine's close waiting for a next step.
  work_.reset();
  try {
    io_.run_for(kCloseWait);
  } catch (...) {
    // A handler of a stopped service that fails changes nothing: closing.
  }
}

void Engine::RegisterHandler(int32_t command_id, CommandHandler handler) {
  commands_.RegisterHandler(command_id, std::move(handler));
}

void Engine::FinishCommand(const UserCommand& command, int32_t error_code, std::string error_text) {
  commands_.Answer(&command, error_code, std::move(error_text));
}

void Engine::RestartCommandTimeout(const UserCommand& command) {
  commands_.RestartTimeout(&command);
}

void Engine::QueueRecord(std::string&& key, NodeDb::Content&& content) {
  store_step_.Queue(std::move(key), std::move(content));
}

void Engine::SetMdSessionStatus(uint8_t status) {
  md_status_wanted_ = status;
  if (status == kMdSessionReady && md_never_ready_) return;
  PublishMdSession(status);
}

void Engine::PublishMdSession(uint8_t status) {
  auto session = std::make_shared<md::Session>();
  session->status = status;
  Apply(md::kSessionKey, std::move(session));
}

std::vector<CommandLogEntry> Engine::CommandLog() const {
  return commands_.Log();
}

std::vector<long> Engine::StepLog() const {
  return {step_log_.begin(), step_log_.end()};
}

void Engine::ClearLogs() {
  commands_.ClearLog();
  step_log_.clear();
}

void Engine::SetCommandFault(int32_t command_id, const CommandFault& fault) {
  commands_.SetFault(command_id, fault);
}

void Engine::ClearCommandFault(int32_t command_id) {
  commands_.ClearFault(command_id);
}

void Engine::ClearCommandFaults() {
  commands_.ClearFaults();
}

void Engine::SetMdSessionNeverReady(bool never_ready) {
  const bool was = md_never_ready_;
  md_never_ready_ = never_ready;
  // Lifting the fault publishes the readiness that was held back.
  if (was && !never_ready && md_status_wanted_ == kMdSessionReady) {
    PublishMdSession(md_status_wanted_);
  }
}

history::AccountHisService* Engine::GetAccountHisService() {
  for (const auto& service : services_) {
    if (history::AccountHisService* history = service->AccountHistory()) return history;
  }
  return nullptr;
}

// The first service that keeps trading units; without one, the engine's own
// (which keeps none).
TradingUnitService* Engine::GetTradingUnitService() {
  for (const auto& service : services_) {
    if (TradingUnitService* units = service->TradingUnits()) return units;
  }
  return &trading_units_;
}

}  // namespace vexa::engine

namespace vexa {

std::shared_ptr<LkApi> CreateEngine(const LkApiOptions& options, plexo::Logger* logger,
                                    ServiceList services) {
  auto engine = std::make_shared<engine::Engine>(options, logger, std::move(services));
  engine->StartServices();
  return engine;
}

}  // namespace vexa
