/*
 * Tracks each submitted command from submission to its finish. Submit stamps a sequence number and
 * logs a snapshot. It then either finishes the command at once or files it in pending_, keyed by
 * the command's address. DispatchSubmitted hands filed commands to their handlers. Handlers,
 * time-outs and faults report through Answer into answers_. FinishAnswered writes those results
 * into the commands and queues their callbacks, and RunCallbacks runs them. A fault set for a
 * command id takes the handler's place: it fails the command, delays its dispatch, or leaves it to
 * its time-out.
 */
#include "command_dispatcher.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "vexa/base/json_parse.h"
#include "vexa/engine/engine_wait.h"

namespace vexa::engine {

namespace {

// Shared by Submit after Close and by Close itself, so both refusals read alike.
const char* const kClosedText = "交易引擎已关闭, 无法处理该命令.";

std::string NoHandlerText(int32_t command_id) {
  return "没有处理该命令的服务, 命令编号: " + std::to_string(command_id) + ".";
}

// Empty when the text does not parse, is not an object, or has no string "request_id".
std::string RequestIdOf(const std::string& json) {
  rapidjson::Document doc;
  if (!ParseJson(doc, json).Ok() || !doc.IsObject()) return {};
  auto it = doc.FindMember("request_id");
  if (it == doc.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

CommandDispatcher::CommandDispatcher(boost::asio::io_context& io) : io_(io), timeout_timer_(io) {}

CommandDispatcher::~CommandDispatcher() = default;

void CommandDispatcher::RegisterHandler(int32_t command_id, CommandHandler handler) {
  handlers_[command_id] = std::move(handler);
}

// Holds at most EngineDiagnostics::kLogCapacity snapshots; when full, the oldest is dropped before
// the new one goes in.
void CommandDispatcher::Record(const UserCommand& command) {
  // A copy of the command as submitted: its answer fields change later, and
  // the JSON text is written only when the log is read, so a submission
  // does not pay for a serialisation.
  if (log_.size() == EngineDiagnostics::kLogCapacity) log_.pop_front();
  log_.push_back(command.Snapshot());
}

std::vector<CommandLogEntry> CommandDispatcher::Log() const {
  std::vector<CommandLogEntry> entries;
  entries.reserve(log_.size());
  for (const std::shared_ptr<UserCommand>& snapshot : log_) {
    CommandLogEntry& entry = entries.emplace_back();
    entry.sequence = snapshot->sequence;
    entry.command_id = snapshot->command_id;
    // A snapshot whose ToJson throws keeps its place in the log with a marker text. That marker is
    // not JSON, so its request_id comes out empty.
    try {
      entry.json = snapshot->ToJson();
    } catch (const std::exception& e) {
      entry.json = std::string("<ToJson failed: ") + e.what() + ">";
    }
    entry.request_id = RequestIdOf(entry.json);
  }
  return entries;
}

void CommandDispatcher::Submit(std::shared_ptr<UserCommand> command, Callback callback) {
  if (!command) throw std::invalid_argument("SubmitCommand: empty command");
  // Pending is keyed by address, so the same object may be submitted again only after it is
  // finished; it then gets a new sequence.
  if (pending_.count(command.get())) {
    throw std::logic_error("SubmitCommand: the command is already pending");
  }
  command->sequence = next_sequence_++;
  command->status = kCommandSubmitted;
  command->error_code = 0;
  command->error_text.clear();
  // Recorded before the closed and Check tests, so refused commands appear in the log too.
  Record(*command);

  if (closed_) {
    FinishNow(command, std::move(callback), kCommandEngineClosed, kClosedText);
    return;
  }
  std::string check_error;
  if (!command->Check(&check_error)) {
    FinishNow(command, std::move(callback), kCommandRejected, std::move(check_error));
    return;
  }
  // A fault makes a handler unnecessary: a faulted id with no registered handler is still filed as
  // pending.
  auto fault_it = faults_.find(command->command_id);
  const CommandFault* fault = fault_it == faults_.end() ? nullptr : &fault_it->second;
  if (!fault && !handlers_.count(command->command_id)) {
    FinishNow(command, std::move(callback), kCommandNoHandler, NoHandlerText(command->command_id));
    return;
  }

  auto pending = std::make_unique<Pending>(
      Pending{command, std::move(callback), command->sequence, false, {}, nullptr});
  ArmTimeout(*pending);
  // The Pending lives on the heap, so this reference stays valid after the unique_ptr moves into
  // the map.
  Pending& entry = *pending;
  pending_.emplace(command.get(), std::move(pending));

  if (!fault) {
    submitted_.push_back(command);
    return;
  }
  switch (fault->kind) {
    case CommandFault::Kind::kFail:
      // The failure is only recorded here; the command finishes in the next FinishAnswered.
      Answer(command.get(), fault->error_code, fault->error_text);
      break;
    case CommandFault::Kind::kDelay:
      ArmDelay(entry, fault->delay_ms);
      break;
    case CommandFault::Kind::kNeverAnswer:
      break;  // only the time-out finishes it
  }
}

void CommandDispatcher::FinishNow(const std::shared_ptr<UserCommand>& command, Callback callback,
                                  int32_t error_code, std::string error_text) {
  command->error_code = error_code;
  command->error_text = std::move(error_text);
  command->status = kCommandFinished;
  if (callback) callbacks_.push_back(Ready{command, std::move(callback)});
}

CommandDispatcher::Clock::time_point CommandDispatcher::DeadlineFromNow(
    const UserCommand& command) {
  // A negative timeout_ms counts as 0, so the command is due at the timer's next firing.
  return Clock::now() + std::chrono::milliseconds(std::max<int32_t>(0, command.timeout_ms));
}

void CommandDispatcher::ArmTimeout(Pending& pending) {
  pending.deadline = DeadlineFromNow(*pending.command);
  // For example, with the timer at now+5s, a new deadline of now+2s resets it, and one of now+8s
  // leaves it alone.
  if (!timer_at_ || pending.deadline < *timer_at_) WaitUntil(pending.deadline);
}

void CommandDispatcher::RestartTimeout(const UserCommand* command) {
  auto it = pending_.find(command);
  // Answered commands are skipped: their finish is already queued.
  if (it == pending_.end() || it->second->answered) return;
  // The timer waits for this command's earlier deadline or one before it.
  it->second->deadline = DeadlineFromNow(*command);
}

void CommandDispatcher::WaitUntil(Clock::time_point at) {
  // Setting the time cancels the wait before, whose handler then does nothing.
  timeout_timer_.expires_at(at);
  timer_at_ = at;
  timeout_timer_.async_wait([this](const boost::system::error_code& ec) {
    // Cancelled waits end here. These include a wait replaced by a later expires_at, or one
    // cancelled by Close.
    if (ec) return;
    timer_at_.reset();
    TimeOutDue();
  });
}

void CommandDispatcher::TimeOutDue() {
  const auto now = Clock::now();
  std::vector<std::tuple<Clock::time_point, int32_t, const UserCommand*>> due;
  std::optional<Clock::time_point> next;
  for (const auto& [key, pending] : pending_) {
    if (pending->answered) continue;
    if (pending->deadline <= now) {
      due.emplace_back(pending->deadline, pending->sequence, key);
    } else if (!next || pending->deadline < *next) {
      next = pending->deadline;
    }
  }
  // Tuples sort by deadline, then by sequence, so commands with equal deadlines time out in
  // submission order.
  std::sort(due.begin(), due.end());
  for (const auto& [deadline, sequence, key] : due)
    Answer(key, kCommandTimedOut, kReceiveTimeoutText);
  if (next) WaitUntil(*next);
}

// When the delay ends, the command joins submitted_ like an unfaulted one; its time-out keeps
// running meanwhile.
void CommandDispatcher::ArmDelay(Pending& pending, int32_t delay_ms) {
  pending.delay = std::make_unique<boost::asio::steady_timer>(io_);
  pending.delay->expires_after(std::chrono::milliseconds(std::max<int32_t>(0, delay_ms)));
  const UserCommand* key = pending.command.get();
  const int32_t sequence = pending.sequence;
  pending.delay->async_wait([this, key, sequence](const boost::system::error_code& ec) {
    if (ec) return;
    Pending* entry = Find(key, sequence);
    if (entry && !entry->answered) submitted_.push_back(entry->command);
  });
}

CommandDispatcher::Pending* CommandDispatcher::Find(const UserCommand* command, int32_t sequence) {
  auto it = pending_.find(command);
  // The sequence check keeps a late timer from acting on a different submission of the same
  // command object.
  if (it == pending_.end() || it->second->sequence != sequence) return nullptr;
  return it->second.get();
}

void CommandDispatcher::Answer(const UserCommand* command, int32_t error_code,
                               std::string error_text) {
  auto it = pending_.find(command);
  // Unknown commands and second answers are ignored. The entry stays in pending_ until
  // FinishAnswered, with `answered` as the guard.
  if (it == pending_.end() || it->second->answered) return;
  Pending& entry = *it->second;
  entry.answered = true;
  if (entry.delay) entry.delay->cancel();
  answers_.push_back(
      Answered{entry.command, std::move(entry.callback), error_code, std::move(error_text)});
}

bool CommandDispatcher::DispatchSubmitted() {
  if (submitted_.empty()) return false;
  std::vector<std::shared_ptr<UserCommand>> batch;
  // Swapping first means commands submitted by a handler land in a fresh list, to be dispatched by
  // the next call.
  batch.swap(submitted_);
  for (auto& command : batch) {
    auto pending = pending_.find(command.get());
    // A command can be answered while it waits here, for instance by a time-out, and is then not
    // handed over.
    if (pending == pending_.end() || pending->second->answered) continue;
    auto handler = handlers_.find(command->command_id);
    if (handler == handlers_.end()) {
      Answer(command.get(), kCommandNoHandler, NoHandlerText(command->command_id));
      continue;
    }
    // A throwing handler does not stop the batch; its command is answered with
    // kCommandHandlerFailed.
    try {
      handler->second(command);
    } catch (const std::exception& e) {
      Answer(command.get(), kCommandHandlerFailed, e.what());
    } catch (...) {
      Answer(command.get(), kCommandHandlerFailed, "命令处理失败.");
    }
  }
  return true;
}

void CommandDispatcher::FinishAnswered() {
  if (answers_.empty()) return;
  std::vector<Answered> batch;
  batch.swap(answers_);
  for (auto& answer : batch) {
    // Erasing first frees the address key, so the command can be submitted again.
    pending_.erase(answer.command.get());
    FinishNow(answer.command, std::move(answer.callback), answer.error_code,
              std::move(answer.error_text));
  }
}

void CommandDispatcher::RunCallbacks() {
  while (!callbacks_.empty()) {
    Ready ready = std::move(callbacks_.front());
    // The callback is popped before it runs, so one that throws is not run again.
    callbacks_.pop_front();
    ready.callback(std::move(ready.command));
  }
}

void CommandDispatcher::Close() {
  if (closed_) return;
  closed_ = true;
  // Clearing the queue first keeps any handler from seeing a command after the close.
  submitted_.clear();
  timeout_timer_.cancel();
  timer_at_.reset();
  for (auto& [key, pending] : pending_) {
    if (pending->delay) pending->delay->cancel();
    if (!pending->answered) {
      answers_.push_back(Answered{pending->command, std::move(pending->callback),
                                  kCommandEngineClosed, kClosedText});
    }
  }
  // Finish them now: a caller waiting on status must not depend on another step.
  FinishAnswered();
  // Erasing the entries also destroys their delay timers.
  pending_.clear();
}

}  // namespace vexa::engine
