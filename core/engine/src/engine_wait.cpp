/*
 * Runs engine steps until a command finishes or a condition holds, each round being one waiting
 * step followed by CheckWait. RunUntilReady checks the condition before every step and throws the
 * receive-timeout error once more than `seconds` have passed on the steady clock.
 * RunUntilReadyAfter returns as soon as the condition holds, even while the command is still
 * running.
 */
#include "vexa/engine/engine_wait.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "vexa/engine/lkapi.h"

namespace vexa {

void RunUntilFinished(std::shared_ptr<LkApi> engine, const std::shared_ptr<UserCommand>& command) {
  // What is already pending leaves before anything is sent.
  engine->CheckWait();
  engine->SubmitCommand(command);
  while (command->status != kCommandFinished) {
    engine->RunOnce(LkApi::kWaitingStep);
    engine->CheckWait();
  }
}

void RunUntilReady(std::shared_ptr<LkApi> engine, const std::function<bool()>& ready, int seconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() - start > limit) {
      throw std::runtime_error(kReceiveTimeoutText);
    }
    engine->RunOnce(LkApi::kWaitingStep);
    engine->CheckWait();
  }
}

void RunUntilReadyAfter(std::shared_ptr<LkApi> engine, const UserCommand& command,
                        const std::function<bool()>& ready, int seconds) {
  while (command.status != kCommandFinished) {
    if (ready()) return;
    engine->RunOnce(LkApi::kWaitingStep);
    engine->CheckWait();
  }
  // The command finished before the condition held, so the time limit starts here rather than at
  // the first call.
  RunUntilReady(std::move(engine), ready, seconds);
}

}  // namespace vexa
