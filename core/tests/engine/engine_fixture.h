// An engine with one scripted service, and helpers to step it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/engine_diagnostics.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/md.h"

namespace engine_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A service whose behaviour each test scripts.
class ScriptedService : public vexa::EngineService {
 public:
  const char* Name() const override { return "scripted"; }
  // Handlers are registered only here, so the map must be filled before Start. After Start,
  // handlers go through context.RegisterHandler directly.
  void Start(vexa::EngineContext& context) override {
    this->context = &context;
    for (auto& [id, handler] : handlers) context.RegisterHandler(id, handler);
  }
  // Counts every poll and returns on_poll's answer, or false when none is set.
  bool Poll(vexa::EngineContext& context) override {
    ++polls;
    return on_poll ? on_poll(context) : false;
  }
  void AfterApply(vexa::EngineContext& context) override {
    if (after_apply) after_apply(context);
  }
  void Stop() override { ++stops; }

  std::map<int32_t, vexa::CommandHandler> handlers;
  std::function<bool(vexa::EngineContext&)> on_poll;
  std::function<void(vexa::EngineContext&)> after_apply;
  // Null until Start; tests use it to apply records and finish commands as the service would.
  vexa::EngineContext* context = nullptr;
  int polls = 0;
  int stops = 0;
};

inline std::shared_ptr<vexa::md::Exchange> MakeExchange(std::string id, std::string name) {
  auto record = std::make_shared<vexa::md::Exchange>();
  record->exchange_id = std::move(id);
  record->name = std::move(name);
  return record;
}

// Options command with one symbol; each call builds a new command, so tests can submit several.
inline std::shared_ptr<vexa::md::SubscribeOptionsByUnderlyingSymbol> MakeOptionsCommand(
    std::string request_id = "1") {
  auto command = std::make_shared<vexa::md::SubscribeOptionsByUnderlyingSymbol>();
  command->request_id = std::move(request_id);
  command->symbols = {"SHFE.cu2601"};
  return command;
}

constexpr int32_t kOptionsId = vexa::md::SubscribeOptionsByUnderlyingSymbol::kCommandId;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { service = std::make_shared<ScriptedService>(); }
  void TearDown() override {
    // Only when Start ran; Close is what stops the service.
    if (api) api->Close();
  }

  // Builds the engine; handlers and hooks of `service` must be set before.
  void Start() {
    // Default options, nullptr, and the scripted service as the only service.
    api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {service});
    // Engine diagnostics come from the same object; a failed cast ends the test in Start.
    diagnostics = dynamic_cast<vexa::EngineDiagnostics*>(api.get());
    ASSERT_NE(diagnostics, nullptr);
  }

  // Steps with 1 until `done` holds or `limit` passed; returns `done()`.
  bool StepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    // Blocking steps, so time passes in the engine's wait. done() is checked once more after the
    // loop, so a finish in the last step still counts.
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) api->RunOnce(1);
    return done();
  }

  vexa::NodeDb& Store() { return *api->GetDataStore(); }

  template <typename T>
  std::shared_ptr<vexa::ContentNode<T>> Node(const std::string& key) {
    // Reads the first reader's node map; returns null when the key is absent.
    auto& nodes = Store().readers.front()->template Nodes<T>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
  }

  std::shared_ptr<ScriptedService> service;
  std::shared_ptr<vexa::LkApi> api;
  vexa::EngineDiagnostics* diagnostics = nullptr;
};

}  // namespace engine_test
