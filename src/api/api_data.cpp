/*
 * Holds one engine and its calendar in statics: GetInstance builds both only while none is held,
 * and CloseEngine closes any engine but clears the statics only for the held one, so a later
 * GetInstance builds afresh; the holder's destructor closes what remains at exit.
 */
#include "api/api_data.h"

#include "api/engine_turn.h"
#include "api/interpreter_hooks.h"
#include "vexa/engine/lkapi.h"
#include "vexa/services/builtin_services.h"

namespace Lumak2 {

std::shared_ptr<vexa::LkApi> LkApiData::lkapi;
std::shared_ptr<const vexa::market::TradingCalendar> LkApiData::calendar;

LkApiData& LkApiData::GetInstance(const vexa::LkApiOptions& options, plexo::Logger* logger) {
  static LkApiData instance;
  // Later calls reuse the held engine; their options and logger go unused.
  if (!lkapi) {
    auto built = vexa::services::CreateBuiltinEngine(options, logger);
    lkapi = std::move(built.engine);
    calendar = std::move(built.calendar);
  }
  return instance;
}

std::shared_ptr<vexa::LkApi> LkApiData::GetLkApi() {
  return lkapi;
}

std::shared_ptr<const vexa::market::TradingCalendar> LkApiData::GetCalendar() {
  return calendar;
}

void LkApiData::CloseEngine(const std::shared_ptr<vexa::LkApi>& engine) {
  if (!engine) return;
  engine->Close();
  // Closing a replaced engine leaves the newer held one in place.
  if (engine == lkapi) {
    lkapi.reset();
    calendar.reset();
  }
}

LkApiData::~LkApiData() {
  if (lkapi) lkapi->Close();
  lkapi.reset();
}

void InstallWaitHooks(const std::shared_ptr<vexa::LkApi>& engine) {
  const InterpreterHooks& interpreter = Interpreter();
  engine->SetWaitHooks(interpreter.release_lock, interpreter.take_back_lock);
  // Weak: the engine keeps its check, and no cycle. A wait holds the engine,
  // so the check always finds it.
  engine->SetWaitCheck(
      [weak = std::weak_ptr<vexa::LkApi>(engine)] { EngineTurn::CheckWait(weak.lock()); });
}

}  // namespace Lumak2
