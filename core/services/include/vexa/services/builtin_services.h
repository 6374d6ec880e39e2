// The engine as the module and the reference servers use it: the built-in
// services (market data, backtest clock, trade simulator, remote trade
// sessions, trading units) plugged into the engine of core/engine.
#pragma once

#include <memory>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/engine/lkapi_options.h"

namespace plexo {
class Logger;
}  // namespace plexo

namespace vexa::services {

// The built-in services for `options`, in start order.
ServiceList BuiltinServices(const LkApiOptions& options);

// Builds an engine with the built-in services for `options`. `logger` may be
// null; it must outlive the engine.
std::shared_ptr<LkApi> CreateLkApi(const LkApiOptions& options, plexo::Logger* logger);

}  // namespace vexa::services
