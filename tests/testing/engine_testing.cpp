// The core engine for Python tests: its command log, the arguments of its
// steps and fault injection.
//
// Every function takes the engine as its first argument: either a CoreEngine
// made by create_engine, or a capsule named "vexa::LkApi" holding a
// std::shared_ptr<vexa::LkApi>* (how an engine made by the lumak2 module
// reaches this module, which has its own copy of the core's globals).
#include <pybind11/stl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/registry.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/engine_diagnostics.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/md.h"
#include "vexa/services/builtin_services.h"

namespace {

namespace py = pybind11;

// A capsule is accepted only when its name equals this text exactly; a capsule with any other
// name, or with no name, falls through to the TypeError in EngineOf.
constexpr const char* kEngineCapsuleName = "vexa::LkApi";

// An engine made here, stepped from Python.
struct CoreEngine {
  // Shared ownership: the engine lives while this object or any copy that EngineOf hands out still
  // holds it.
  std::shared_ptr<vexa::LkApi> api;
};

// A CoreEngine yields its pointer directly. A capsule must carry the expected name and a non-null
// holder whose shared_ptr is not empty. Any other object, including an empty holder, raises
// TypeError. The shared_ptr is returned by value, so the engine stays alive for the whole call
// that asked for it.
std::shared_ptr<vexa::LkApi> EngineOf(const py::object& engine) {
  if (py::isinstance<CoreEngine>(engine)) return engine.cast<CoreEngine&>().api;
  if (py::isinstance<py::capsule>(engine)) {
    auto capsule = engine.cast<py::capsule>();
    if (capsule.name() && std::string(capsule.name()) == kEngineCapsuleName) {
      auto* holder = capsule.get_pointer<std::shared_ptr<vexa::LkApi>>();
      if (holder && *holder) return *holder;
    }
  }
  throw py::type_error("expected a CoreEngine or a \"vexa::LkApi\" capsule");
}

vexa::EngineDiagnostics& DiagnosticsOf(const py::object& engine) {
  auto api = EngineOf(engine);
  // Diagnostics exist only when the concrete engine behind LkApi also derives from
  // EngineDiagnostics; every log and fault function below fails through this check otherwise.
  auto* diagnostics = dynamic_cast<vexa::EngineDiagnostics*>(api.get());
  if (!diagnostics) throw std::logic_error("the engine keeps no diagnostics");
  return *diagnostics;
}

// The interpreter state saved by the first wait hook of this thread.
thread_local PyThreadState* saved_state = nullptr;

// Gives up the interpreter lock while the engine waits, so other Python threads can run. The state
// is kept per thread, so it must be taken back on the same thread.
void ReleaseInterpreter() {
  saved_state = PyEval_SaveThread();
}

void RestoreInterpreter() {
  // With no saved state on this thread, restoring does nothing, so a restore hook that runs
  // without a matching release leaves the interpreter alone.
  if (saved_state) {
    PyEval_RestoreThread(saved_state);
    saved_state = nullptr;
  }
}

// Each command log entry becomes a dict with exactly four keys.
py::dict LogEntryDict(const vexa::CommandLogEntry& entry) {
  py::dict d;
  d["sequence"] = entry.sequence;
  d["command_id"] = entry.command_id;
  d["request_id"] = entry.request_id;
  d["json"] = entry.json;
  return d;
}

// Registered under "engine"; the lambda runs only when the testing module builds itself from
// Steps().
lumak2_testing::TestingStep step("engine", [](py::module_& m) {
  // module_local keeps this class private to this module, so it cannot clash with a class of the
  // same name bound elsewhere.
  py::class_<CoreEngine>(m, "CoreEngine", py::module_local())
      .def("run_once", [](CoreEngine& e, long arg) { return e.api->RunOnce(arg); })
      .def("close", [](CoreEngine& e) { e.api->Close(); });

  // Empty paths are passed to the options unchanged. The wait hooks are installed before the
  // engine reaches Python, so every later RunOnce can hand over the interpreter lock.
  m.def(
      "create_engine",
      [](const std::string& run_path, const std::string& config_folder) {
        vexa::LkApiOptions options;
        options.run_path = run_path;
        options.config_folder = config_folder;
        options.client_app_id = "lumak2-testing";
        CoreEngine engine{vexa::services::CreateLkApi(options, nullptr)};
        engine.api->SetWaitHooks(ReleaseInterpreter, RestoreInterpreter);
        return engine;
      },
      py::arg("run_path") = "", py::arg("config_folder") = "");

  // The shared_ptr holder lets Python and the engine hold the same command object.
  py::class_<vexa::UserCommand, std::shared_ptr<vexa::UserCommand>>(m, "Command",
                                                                    py::module_local())
      .def_readonly("command_id", &vexa::UserCommand::command_id)
      .def_readonly("status", &vexa::UserCommand::status)
      .def_readonly("error_code", &vexa::UserCommand::error_code)
      .def_readonly("error_text", &vexa::UserCommand::error_text)
      .def_readonly("timeout_ms", &vexa::UserCommand::timeout_ms);

  // Submits an options subscription (command 20002) and returns it.
  m.def(
      "subscribe_options",
      [](const py::object& engine, const std::string& request_id,
         const std::vector<std::string>& symbols, int32_t timeout_ms) {
        auto command = std::make_shared<vexa::md::SubscribeOptionsByUnderlyingSymbol>();
        command->request_id = request_id;
        command->symbols = symbols;
        command->timeout_ms = timeout_ms;
        EngineOf(engine)->SubmitCommand(command);
        // The object returned is the same one that was submitted, not a copy. If the engine
        // argument is invalid, EngineOf throws before submission, so the command is built but
        // never sent.
        return std::static_pointer_cast<vexa::UserCommand>(command);
      },
      py::arg("engine"), py::arg("request_id"), py::arg("symbols"), py::arg("timeout_ms") = 10000);

  m.def("command_log", [](const py::object& engine) {
    py::list entries;
    for (const auto& entry : DiagnosticsOf(engine).CommandLog()) {
      entries.append(LogEntryDict(entry));
    }
    return entries;
  });
  m.def("step_log", [](const py::object& engine) { return DiagnosticsOf(engine).StepLog(); });
  m.def("clear_logs", [](const py::object& engine) { DiagnosticsOf(engine).ClearLogs(); });

  m.def(
      "fail_command",
      [](const py::object& engine, int32_t command_id, int32_t error_code,
         const std::string& error_text) {
        // The fault's fields follow this order: kind, error code, error text, delay in ms. Fields
        // a kind does not use are left zero or empty, as in the two functions below.
        DiagnosticsOf(engine).SetCommandFault(
            command_id, {vexa::CommandFault::Kind::kFail, error_code, error_text, 0});
      },
      py::arg("engine"), py::arg("command_id"), py::arg("error_code"), py::arg("error_text"));
  m.def(
      "delay_command",
      [](const py::object& engine, int32_t command_id, int32_t delay_ms) {
        DiagnosticsOf(engine).SetCommandFault(command_id,
                                              {vexa::CommandFault::Kind::kDelay, 0, "", delay_ms});
      },
      py::arg("engine"), py::arg("command_id"), py::arg("delay_ms"));
  m.def(
      "never_answer_command",
      [](const py::object& engine, int32_t command_id) {
        DiagnosticsOf(engine).SetCommandFault(command_id,
                                              {vexa::CommandFault::Kind::kNeverAnswer, 0, "", 0});
      },
      py::arg("engine"), py::arg("command_id"));
  m.def(
      "clear_command_faults",
      [](const py::object& engine, py::object command_id) {
        // None clears every fault. Otherwise only the given id is cleared, and a non-integer id
        // fails in the cast.
        if (command_id.is_none()) {
          DiagnosticsOf(engine).ClearCommandFaults();
        } else {
          DiagnosticsOf(engine).ClearCommandFault(command_id.cast<int32_t>());
        }
      },
      py::arg("engine"), py::arg("command_id") = py::none());
  m.def(
      "md_session_never_ready",
      [](const py::object& engine, bool never_ready) {
        // Defaults to true; a test passes False to turn this off again.
        DiagnosticsOf(engine).SetMdSessionNeverReady(never_ready);
      },
      py::arg("engine"), py::arg("never_ready") = true);

  // The status of the "md_session" record, or None while there is none.
  m.def("md_session_status", [](const py::object& engine) -> py::object {
    // Only the first reader's view of the store is consulted.
    auto store = EngineOf(engine)->GetDataStore();
    auto& nodes = store->readers.front()->Nodes<vexa::md::Session>();
    auto it = nodes.find(vexa::md::kSessionKey);
    // None is returned both when no session node exists and when one exists but has no latest
    // record yet.
    if (it == nodes.end() || !it->second->latest) return py::none();
    return py::int_(it->second->latest->status);
  });
});

}  // namespace
