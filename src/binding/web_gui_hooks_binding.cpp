// The web GUI's hooks into the interpreter.
#include "binding/web_gui_hooks_binding.h"

#include "api/interpreter_hooks.h"

#include <pybind11/pybind11.h>

#include <chrono>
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

// The GUI's threads serve meanwhile; only the interpreter's own handler sees
// the signal, and KeyboardInterrupt ends the wait.
void ServeUntilInterrupted(const std::function<void()>& each_pass) {
  py::gil_scoped_acquire gil;
  for (;;) {
    each_pass();
    {
      py::gil_scoped_release release;
      std::this_thread::sleep_for(kSignalPoll);
    }
    if (PyErr_CheckSignals() == 0) continue;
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
