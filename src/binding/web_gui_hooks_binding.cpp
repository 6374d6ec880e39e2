// The web GUI's hooks into the interpreter.
#include "binding/web_gui_hooks_binding.h"

#include "api/interpreter_hooks.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace py = pybind11;

namespace Lumak2 {
namespace {

// How often the wait after a backtest looks for Ctrl+C.
constexpr std::chrono::milliseconds kSignalPoll{100};

int StartProxy(const std::string& console_url, const std::string& http_url, const std::string& host,
               int port) {
  py::gil_scoped_acquire gil;
  py::object start =
      py::module_::import("lumak2._reverse_proxy").attr("run_reverse_proxy_in_thread");
  return start(console_url, http_url, py::str(host), py::int_(port)).cast<int>();
}

// Once the interpreter shuts down, its daemon threads (the proxy's among
// them) end with it.
void StopProxy(int port) {
  if (Interpreter().finalizing()) return;
  py::gil_scoped_acquire gil;
  try {
    py::module_::import("lumak2._reverse_proxy").attr("stop_reverse_proxy")(port);
  } catch (py::error_already_set& error) {
    error.discard_as_unraisable("stopping the web GUI's reverse proxy");
  }
}

void PrintLine(const std::string& line) {
  py::gil_scoped_acquire gil;
  py::print(line);
}

std::pair<std::string, std::string> ScriptPath() {
  py::gil_scoped_acquire gil;
  py::object script = py::module_::import("sys").attr("argv")[py::int_(0)];
  py::object path = py::module_::import("os").attr("path");
  return {path.attr("abspath")(script).cast<std::string>(),
          path.attr("basename")(script).cast<std::string>()};
}

// Notes every Ctrl+C while it lives. The interpreter runs its SIGINT handler
// at the next check on this thread, and that check may come inside a
// finalizer that the garbage collector runs here (the reverse proxy's
// threads make garbage while a page is open): the KeyboardInterrupt is then
// swallowed as an unraisable error, and a wait that looked only for the
// exception would never end. While the default handler is installed, one
// that also notes the signal stands in for it, and the wait looks at both.
// A handler of the strategy's own stays, and decides alone. A Ctrl+C still
// pending when the watch begins is noted as well.
class InterruptWatch {
 public:
  InterruptWatch() {
    try {
      Install();
    } catch (py::error_already_set& error) {
      if (error.matches(PyExc_KeyboardInterrupt)) {
        *noted_ = true;
      } else if (!error.matches(PyExc_ValueError)) {  // not the main thread
        error.discard_as_unraisable("watching Ctrl+C after a backtest");
      }
    }
  }
  ~InterruptWatch() {
    if (!installed_) return;
    try {
      signal_.attr("signal")(SIGINT, previous_);
    } catch (py::error_already_set& error) {
      // A second Ctrl+C, pending as the handler goes back: this one ended
      // the wait already.
      if (!error.matches(PyExc_KeyboardInterrupt)) {
        error.discard_as_unraisable("restoring the Ctrl+C handler after a backtest");
      }
      // The handler is back in place only once the call succeeds.
      try {
        signal_.attr("signal")(SIGINT, previous_);
      } catch (py::error_already_set& again) {
        again.discard_as_unraisable("restoring the Ctrl+C handler after a backtest");
      }
    }
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool Noted() const { return *noted_; }

 private:
  // The interpreter's own signal module: its functions run no Python code,
  // so no pending handler runs inside them but for the check signal()
  // makes before it installs a handler.
  void Install() {
    signal_ = py::module_::import("_signal");
    previous_ = signal_.attr("getsignal")(SIGINT);
    if (!previous_.is(signal_.attr("default_int_handler"))) return;
    py::cpp_function handler([noted = noted_](const py::object&, const py::object&) {
      *noted = true;
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      throw py::error_already_set();
    });
    signal_.attr("signal")(SIGINT, handler);
    installed_ = true;
  }

  py::module_ signal_;
  py::object previous_;
  std::shared_ptr<bool> noted_ = std::make_shared<bool>(false);
  bool installed_ = false;
};

// The GUI's threads serve meanwhile; only the interpreter's own handler sees
// the signal, and KeyboardInterrupt (or the watch's note of it) ends the wait.
void ServeUntilInterrupted(const std::function<void()>& each_pass) {
  py::gil_scoped_acquire gil;
  InterruptWatch watch;
  for (;;) {
    each_pass();
    {
      py::gil_scoped_release release;
      std::this_thread::sleep_for(kSignalPoll);
    }
    if (PyErr_CheckSignals() == 0) {
      if (watch.Noted()) return;
      continue;
    }
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
      PyErr_Clear();
      return;
    }
    throw py::error_already_set();
  }
}

}  // namespace

web::WebGuiHooks PythonWebGuiHooks() {
  return web::WebGuiHooks{StartProxy, StopProxy, PrintLine, ScriptPath, ServeUntilInterrupted};
}

}  // namespace Lumak2
