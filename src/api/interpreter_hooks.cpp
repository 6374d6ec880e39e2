/*
 * Keeps one process-wide set of interpreter hooks and fills every empty hook with a no-op, so
 * callers can invoke any hook without testing it first.
 */
#include "api/interpreter_hooks.h"

#include <utility>

namespace Lumak2 {
namespace {

InterpreterHooks WithDefaults(InterpreterHooks hooks) {
  if (!hooks.release_lock) hooks.release_lock = [] {};
  if (!hooks.take_back_lock) hooks.take_back_lock = [] {};
  if (!hooks.finalizing) hooks.finalizing = [] { return false; };
  if (!hooks.check_signals) hooks.check_signals = [] {};
  return hooks;
}

InterpreterHooks& Installed() {
  // Built on first use, so Interpreter() called before SetInterpreterHooks already returns the
  // no-op defaults.
  static InterpreterHooks hooks = WithDefaults({});
  return hooks;
}

}  // namespace

void SetInterpreterHooks(InterpreterHooks hooks) {
  Installed() = WithDefaults(std::move(hooks));
}

const InterpreterHooks& Interpreter() {
  return Installed();
}

}  // namespace Lumak2
