/*
 * Supplies the API's interpreter hooks over CPython: GIL release and retake with the saved thread
 * state kept per thread, a shutdown check, and signal checks.
 */
#include "binding/interpreter_binding.h"

#include <pybind11/pybind11.h>

#include <cstdio>

#include "api/interpreter_hooks.h"

namespace Lumak2 {
namespace {

// The thread state saved by the release of this thread, or null.
thread_local PyThreadState* tls_tstate = nullptr;

void ReleaseLock() {
  tls_tstate = PyEval_SaveThread();
}

// Without a saved state it only reports to stderr and returns with the lock still released;
// clearing the state afterwards makes an unpaired second take-back report as well.
void TakeBackLock() {
  if (tls_tstate == nullptr) {
    std::fputs("Error: GIL state is null.\n", stderr);
    std::fflush(stderr);
    return;
  }
  PyEval_RestoreThread(tls_tstate);
  tls_tstate = nullptr;
}

bool Finalizing() {
  return _Py_IsFinalizing() != 0;
}

void CheckSignals() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace

void InstallInterpreterHooks() {
  SetInterpreterHooks({ReleaseLock, TakeBackLock, Finalizing, CheckSignals});
}

}  // namespace Lumak2
