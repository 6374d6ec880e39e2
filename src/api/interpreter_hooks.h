// What the API needs from the interpreter it runs under: giving up and
// taking back the interpreter lock around blocking waits, the shut-down
// state and pending signals. The binding installs the hooks when the module
// loads; until then they do nothing (no lock to give up, no signal).
#pragma once

#include <functional>

namespace Lumak2 {

struct InterpreterHooks {
  // Called with the lock held: gives it up before a blocking wait.
  std::function<void()> release_lock;
  // Takes the lock given up by release_lock on this thread back.
  std::function<void()> take_back_lock;
  // True while the interpreter shuts down: a daemon thread that gave the
  // lock up never takes it back then.
  std::function<bool()> finalizing;
  // Raises the exception of a pending signal (KeyboardInterrupt for Ctrl+C).
  std::function<void()> check_signals;
};

// Installs `hooks`; a hook left empty keeps doing nothing.
void SetInterpreterHooks(InterpreterHooks hooks);

// The installed hooks, each callable.
const InterpreterHooks& Interpreter();

}  // namespace Lumak2
