// The holder of the process's one core engine, and the wait hooks that let
// other Python threads run while the engine blocks.
//
// The first API object (or the web GUI) creates the engine; every later API
// object shares it. Closing an API object closes the engine it shares; the
// holder then lets that engine go, so that the next API object of the
// process gets a fresh one. Everything here runs on the Python thread, with
// the interpreter lock held, except the hooks themselves.
#pragma once

#include <memory>

#include "vexa/engine/lkapi_options.h"

namespace plexo {
class Logger;
}  // namespace plexo

namespace vexa {
class LkApi;
namespace market {
class TradingCalendar;
}  // namespace market
}  // namespace vexa

namespace Lumak2 {

class LkApiData {
 public:
  // The holder; creates the engine from `options` and `logger` when it holds
  // none, else ignores both.
  static LkApiData& GetInstance(const vexa::LkApiOptions& options, plexo::Logger* logger);

  // A copy of the held engine; empty before the first creation and after
  // the held engine was closed.
  static std::shared_ptr<vexa::LkApi> GetLkApi();

  // The exchange calendar the held engine's services read; null without
  // package data or engine.
  static std::shared_ptr<const vexa::market::TradingCalendar> GetCalendar();

  // Closes `engine`; when it is the held one the holder drops it.
  static void CloseEngine(const std::shared_ptr<vexa::LkApi>& engine);

  // True while `engine` is the held engine, which is never closed.
  static bool IsOpen(const std::shared_ptr<vexa::LkApi>& engine) {
    return engine != nullptr && engine == lkapi;
  }

  LkApiData(const LkApiData&) = delete;
  LkApiData& operator=(const LkApiData&) = delete;

  // At process exit: closes the held engine and empties the handle.
  ~LkApiData();

  static std::shared_ptr<vexa::LkApi> lkapi;
  static std::shared_ptr<const vexa::market::TradingCalendar> calendar;

 private:
  LkApiData() = default;
};

// Installs the two wait hooks on `engine`: before a blocking wait the
// interpreter lock is released, after it taken back (interpreter_hooks.h).
// Also installs the engine's wait check (signals and a close,
// EngineTurn::CheckWait), which every blocking wait on it makes: the API's
// and its accounts'.
void InstallWaitHooks(const std::shared_ptr<vexa::LkApi>& engine);

}  // namespace Lumak2
