// Keeps every submitted command until it is finished: hands it to the
// handler registered for its command id, times it out on the engine's
// io_context, and finishes it in the engine step that follows its answer.
//
// Time-outs: each pending command has a deadline; one timer waits for the
// earliest deadline it was set to, and is set again only when a new command's
// deadline comes before it. Answered commands leave the timer alone: when it
// fires it times out what is due and waits for the next unanswered deadline.
// A command a step answers thus costs no timer system call, and a blocking
// request is one submission and one answer. A restarted time-out only moves a
// deadline later, so it leaves the timer alone too: when the timer fires
// before the new deadline, the command is not yet due and the timer waits
// for it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexa/commands/command.h"
#include "vexa/engine/engine_diagnostics.h"
#include "vexa/engine/engine_service.h"

namespace vexa::engine {

class CommandDispatcher {
 public:
  using Callback = std::function<void(std::shared_ptr<UserCommand>)>;

  explicit CommandDispatcher(boost::asio::io_context& io);
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  void RegisterHandler(int32_t command_id, CommandHandler handler);

  // Takes a command. It is finished at once (status 2 on return) when it
  // fails its Check, has no handler, or the dispatcher is closed; its
  // callback then still runs in a later step.
  void Submit(std::shared_ptr<UserCommand> command, Callback callback);

  // Records the answer to a pending command; the next FinishAnswered sets it.
  // Answers to commands that already have one are ignored.
  void Answer(const UserCommand* command, int32_t error_code, std::string error_text);

  // Sets the deadline of a pending, unanswered command to its time-out from
  // now; others are left alone.
  void RestartTimeout(const UserCommand* command);

  // Hands the commands submitted since the last call to their handlers, in
  // submission order. Returns true when any was handed over.
  bool DispatchSubmitted();

  bool HasAnswers() const { return !answers_.empty(); }
  bool HasCallbacks() const { return !callbacks_.empty(); }
  bool HasWork() const { return !submitted_.empty() || HasAnswers() || HasCallbacks(); }

  // Writes every recorded answer into its command (error code, error text,
  // status 2) and queues the completion callbacks.
  void FinishAnswered();

  // Runs the queued completion callbacks in order. When one throws, the
  // callbacks after it stay queued for the next call and the exception leaves.
  void RunCallbacks();

  // Finishes every pending command at once with kCommandEngineClosed and
  // refuses later submissions the same way. Callbacks are kept, not run.
  void Close();

  // Fault injection and the submission log.
  void SetFault(int32_t command_id, const CommandFault& fault) { faults_[command_id] = fault; }
  void ClearFault(int32_t command_id) { faults_.erase(command_id); }
  void ClearFaults() { faults_.clear(); }
  std::vector<CommandLogEntry> Log() const;
  void ClearLog() { log_.clear(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::shared_ptr<UserCommand> command;
    Callback callback;
    int32_t sequence = 0;
    bool answered = false;
    Clock::time_point deadline;
    std::unique_ptr<boost::asio::steady_timer> delay;
  };
  struct Answered {
    std::shared_ptr<UserCommand> command;
    Callback callback;
    int32_t error_code;
    std::string error_text;
  };
  struct Ready {
    std::shared_ptr<UserCommand> command;
    Callback callback;
  };

  void FinishNow(const std::shared_ptr<UserCommand>& command, Callback callback, int32_t error_code,
                 std::string error_text);
  static Clock::time_point DeadlineFromNow(const UserCommand& command);
  void ArmTimeout(Pending& pending);
  // Sets the time-out timer to `at`.
  void WaitUntil(Clock::time_point at);
  // Times out the unanswered commands whose deadline has passed, in deadline
  // order, and waits for the next deadline.
  void TimeOutDue();
  void ArmDelay(Pending& pending, int32_t delay_ms);
  Pending* Find(const UserCommand* command, int32_t sequence);
  void Record(const UserCommand& command);

  boost::asio::io_context& io_;
  bool closed_ = false;
  int32_t next_sequence_ = 1;
  std::unordered_map<int32_t, CommandHandler> handlers_;
  std::unordered_map<const UserCommand*, std::unique_ptr<Pending>> pending_;
  std::vector<std::shared_ptr<UserCommand>> submitted_;
  std::vector<Answered> answers_;
  std::deque<Ready> callbacks_;
  std::map<int32_t, CommandFault> faults_;
  // Copies of the latest submissions, oldest first.
  std::deque<std::shared_ptr<UserCommand>> log_;
  boost::asio::steady_timer timeout_timer_;
  // What the timer waits for; empty while it waits for nothing.
  std::optional<Clock::time_point> timer_at_;
};

}  // namespace vexa::engine
