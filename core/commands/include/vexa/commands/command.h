// The base of every command handed to the engine. A command is made by its
// builder, submitted once with LkApi::SubmitCommand and finished by a later
// engine step, which sets error_code (0 = success), error_text on failure and
// status kCommandFinished.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vexa {

// Values of UserCommand::status.
inline constexpr int32_t kCommandMade = 0;
inline constexpr int32_t kCommandSubmitted = 1;
inline constexpr int32_t kCommandFinished = 2;

// Error codes that the engine itself sets. Services use positive codes of
// their own; 0 is success.
enum CommandError : int32_t {
  kCommandNoHandler = -1,
  kCommandTimedOut = -2,
  kCommandRejected = -3,
  kCommandEngineClosed = -4,
  kCommandHandlerFailed = -5,
};

class UserCommand {
 public:
  virtual ~UserCommand() = default;

  // The command's JSON text: the engine logs it and remote sessions send it.
  virtual std::string ToJson() = 0;

  // A copy of the command as it is now, answer fields included: the engine
  // keeps one per submission and writes its JSON text only when the log is
  // read.
  virtual std::shared_ptr<UserCommand> Snapshot() const = 0;

  // A text that names this submission in logs: the command id and the
  // engine's submission number.
  virtual std::string GetKey() const {
    return std::to_string(command_id) + "#" + std::to_string(sequence);
  }

  // Checked when the command is submitted. A command that returns false is
  // finished at once with kCommandRejected and the text written to `error`.
  virtual bool Check(std::string* error) {
    (void)error;
    return true;
  }

  int32_t command_id = 0;
  int32_t timeout_ms = 10000;
  // Submission number given by the engine (1 for the first command).
  int32_t sequence = 0;
  int32_t error_code = 0;
  std::string error_text;
  // Kept for the layout of the command base; the engine does not read it.
  std::string reserved;
  int32_t status = kCommandMade;
};

}  // namespace vexa
