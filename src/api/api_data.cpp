#include "api/api_data.h"

#include "account/lk_base_account.h"
#include "api/engine_turn.h"
#include "api/interpreter_hooks.h"
#include "vexa/engine/lkapi.h"

namespace Lumak2 {

std::shared_ptr<vexa::LkApi> LkApiData::lkapi;

LkApiData& LkApiData::GetInstance(const vexa::LkApiOptions& options, plexo::Logger* logger) {
  static LkApiData instance;
  if (!lkapi) lkapi = vexa::LkApi::Create(options, logger);
  return instance;
}

std::shared_ptr<vexa::LkApi> LkApiData::GetLkApi() {
  return lkapi;
}

void LkApiData::CloseEngine(const std::shared_ptr<vexa::LkApi>& engine) {
  if (!engine) return;
  engine->Close();
  if (engine == lkapi) lkapi.reset();
}

LkApiData::~LkApiData() {
  if (lkapi) lkapi->Close();
  lkapi.reset();
}

void InstallWaitHooks(vexa::LkApi& engine) {
  const InterpreterHooks& interpreter = Interpreter();
  engine.SetWaitHooks(interpreter.release_lock, interpreter.take_back_lock);
  LkBaseAccount::SetWaitCheck(&EngineTurn::CheckWait);
}

}  // namespace Lumak2
