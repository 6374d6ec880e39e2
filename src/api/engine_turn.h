// Which thread drives the process's one engine, and the checks every wait
// of that thread makes between two engine steps.
//
// Every call that submits a command or steps the engine holds the turn for
// its whole duration. The turn is read and written only with the
// interpreter lock held; the engine gives the lock up only inside the wait
// hooks of a step, so a second thread can run exactly while the holder
// waits, and then finds the turn taken.
#pragma once

#include <memory>
#include <thread>

namespace vexa {
class LkApi;
}  // namespace vexa

namespace Lumak2 {

class EngineTurn {
 public:
  // Takes the turn, or joins it when this thread already holds it. Raises
  // std::runtime_error kEngineBusyText (api_impl.h) when another thread holds it, and
  // kNotReadyText while the engine is being closed.
  EngineTurn();

  // The turn of a close: when another thread holds the turn, asks it to stop
  // and waits, with the interpreter lock released, until it has left; then
  // takes the turn.
  struct StopHolder {};
  explicit EngineTurn(StopHolder);

  EngineTurn(const EngineTurn&) = delete;
  EngineTurn& operator=(const EngineTurn&) = delete;
  ~EngineTurn();

  // True while a thread other than this one holds the turn.
  static bool HeldElsewhere();

  // Between two steps of a wait on `engine`, with the lock held: raises the
  // exception of a pending signal (KeyboardInterrupt for Ctrl+C), and
  // kNotReadyText when a close asked this wait to stop or `engine` is no
  // longer the process's open engine.
  static void CheckWait(const std::shared_ptr<vexa::LkApi>& engine);
};

}  // namespace Lumak2
