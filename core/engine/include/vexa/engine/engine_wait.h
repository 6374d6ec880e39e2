// Blocking waits on an engine, for callers that turn its asynchronous
// commands into blocking calls: submit a command and step until it is
// finished, or step until a condition holds. Every step of a wait may block
// for input (RunOnce(1)), so the engine's wait hooks run around its waits.
// The engine's wait check (LkApi::SetWaitCheck) runs before a wait submits
// and after each of its steps; its exception ends the wait.
//
// The engine is taken by value: a close elsewhere (a callback inside a step,
// another holder) never frees it under the wait.
#pragma once

#include <functional>
#include <memory>

namespace vexa {

class LkApi;
class UserCommand;

// The text of a wait for data that ran out of time: a command's time-out and
// a RunUntilReady that gave up.
inline constexpr const char* kReceiveTimeoutText = "接收数据超时，请检查客户端及网络是否正常.";

// Submits `command` and steps `engine` until the command is finished. The
// engine finishes every command, at the latest by its time-out; an unserved
// one at once, without a step.
void RunUntilFinished(std::shared_ptr<LkApi> engine, const std::shared_ptr<UserCommand>& command);

// Steps `engine` until `ready` holds; raises std::runtime_error
// kReceiveTimeoutText after `seconds` of steady-clock time without it. No
// step (and no check) when it holds at once.
void RunUntilReady(std::shared_ptr<LkApi> engine, const std::function<bool()>& ready, int seconds);

// As RunUntilReady, but the `seconds` count only once `command`, submitted
// before, is finished: until then the wait lasts as long as the command,
// which the engine finishes at the latest by its time-out (a time-out that a
// service starts again while a long answer keeps arriving).
void RunUntilReadyAfter(std::shared_ptr<LkApi> engine, const UserCommand& command,
                        const std::function<bool()>& ready, int seconds);

}  // namespace vexa
