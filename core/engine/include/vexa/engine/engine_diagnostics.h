// What tests see of the engine from outside: the command log, the log of
// step arguments and fault injection. The engine object implements this
// interface; a test reaches it with dynamic_cast from its LkApi handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

struct CommandLogEntry {
  int32_t sequence = 0;
  int32_t command_id = 0;
  // The "request_id" member of the command's JSON text; empty when it has none.
  std::string request_id;
  std::string json;
};

// A fault that the engine applies to every later command of one command id.
struct CommandFault {
  enum class Kind {
    kFail,         // finish at the next step with error_code and error_text
    kDelay,        // hand the command to its handler only after delay_ms
    kNeverAnswer,  // never hand it over: only its time-out finishes it
  };
  Kind kind = Kind::kFail;
  int32_t error_code = 0;
  std::string error_text;
  int32_t delay_ms = 0;
};

class EngineDiagnostics {
 public:
  virtual ~EngineDiagnostics() = default;

  // The latest submissions (at most kLogCapacity), oldest first.
  virtual std::vector<CommandLogEntry> CommandLog() const = 0;
  // The arguments of the latest RunOnce calls (at most kLogCapacity), oldest first.
  virtual std::vector<long> StepLog() const = 0;
  virtual void ClearLogs() = 0;

  virtual void SetCommandFault(int32_t command_id, const CommandFault& fault) = 0;
  virtual void ClearCommandFault(int32_t command_id) = 0;
  virtual void ClearCommandFaults() = 0;

  // While set, a market-data session status of 1 (ready) is held back, so
  // "md_session" never becomes ready.
  virtual void SetMdSessionNeverReady(bool never_ready) = 0;

  static constexpr size_t kLogCapacity = 4096;
};

}  // namespace vexa
