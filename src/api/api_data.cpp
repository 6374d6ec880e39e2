#include "api/api_data.h"

#include <cstdio>

#include "account/lk_base_account.h"
#include "api/engine_turn.h"
#include "vexa/lkapi.h"

namespace Lumak2 {

std::shared_ptr<vexa::LkApi> LkApiData::lkapi;

thread_local PyThreadState* tls_tstate = nullptr;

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

namespace {

void ReleaseInterpreter() {
  tls_tstate = PyEval_SaveThread();
}

void TakeBackInterpreter() {
  if (tls_tstate == nullptr) {
    std::fputs("Error: GIL state is null.\n", stderr);
    std::fflush(stderr);
    return;
  }
  PyEval_RestoreThread(tls_tstate);
  tls_tstate = nullptr;
}

}  // namespace

void InstallWaitHooks(vexa::LkApi& engine) {
  engine.SetWaitHooks(ReleaseInterpreter, TakeBackInterpreter);
  LkBaseAccount::SetWaitCheck(&EngineTurn::CheckWait);
}

}  // namespace Lumak2
