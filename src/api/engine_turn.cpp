#include "api/engine_turn.h"

#include <chrono>
#include <stdexcept>

#include "api/api_data.h"
#include "api/api_impl.h"
#include "api/interpreter_hooks.h"

namespace Lumak2 {
namespace {

// How often a close looks whether the stopped thread has left.
constexpr auto kStopPollInterval = std::chrono::milliseconds(1);

// The turn; only touched with the interpreter lock held.
struct Turn {
  std::thread::id holder;
  int depth = 0;
  // Set by a close waiting for the holder to leave: every wait of the
  // holder, and every new turn, stops with kNotReadyText.
  bool stop_requested = false;
};

Turn g_turn;

bool HeldBy(std::thread::id thread) {
  return g_turn.depth > 0 && g_turn.holder == thread;
}

void Take() {
  if (g_turn.depth++ == 0) g_turn.holder = std::this_thread::get_id();
}

}  // namespace

EngineTurn::EngineTurn() {
  if (!HeldBy(std::this_thread::get_id())) {
    if (g_turn.depth > 0) throw std::runtime_error(kEngineBusyText);
    if (g_turn.stop_requested) throw std::runtime_error(kNotReadyText);
  }
  Take();
}

EngineTurn::EngineTurn(StopHolder) {
  if (HeldElsewhere()) {
    g_turn.stop_requested = true;
    // The holder stops at its next check, at most one engine step away. At
    // interpreter shut-down a daemon holder never takes the lock back: no
    // wait then.
    const InterpreterHooks& interpreter = Interpreter();
    while (g_turn.depth > 0 && !interpreter.finalizing()) {
      interpreter.release_lock();
      std::this_thread::sleep_for(kStopPollInterval);
      interpreter.take_back_lock();
    }
    g_turn.stop_requested = false;
  }
  Take();
}

EngineTurn::~EngineTurn() {
  if (--g_turn.depth == 0) g_turn.holder = std::thread::id();
}

bool EngineTurn::HeldElsewhere() {
  return g_turn.depth > 0 && g_turn.holder != std::this_thread::get_id();
}

void EngineTurn::CheckWait(const std::shared_ptr<vexa::LkApi>& engine) {
  if (g_turn.stop_requested || !LkApiData::IsOpen(engine)) {
    throw std::runtime_error(kNotReadyText);
  }
  Interpreter().check_signals();
}

}  // namespace Lumak2
