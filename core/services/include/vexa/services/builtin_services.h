// The engine as the module and the reference servers use it: the built-in
// services (market data, backtest clock, trade simulator, remote trade
// sessions, trading units) plugged into the engine of core/engine.
#pragma once

#include <memory>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/engine/lkapi_options.h"
#include "vexa/market/trading_calendar.h"

namespace plexo {
class Logger;
}  // namespace plexo

namespace vexa::services {

// The built-in services for `options`, in start order.
ServiceList BuiltinServices(const LkApiOptions& options);

// Builds an engine with the built-in services for `options`. `logger` may be
// null; it must outlive the engine.
std::shared_ptr<LkApi> CreateLkApi(const LkApiOptions& options, plexo::Logger* logger);

// An engine with the built-in services and the exchange calendar of the
// package data they read: null without package data, or when neither a
// backtest nor trading is enabled.
struct BuiltinEngine {
  std::shared_ptr<LkApi> engine;
  std::shared_ptr<const market::TradingCalendar> calendar;
};

// CreateLkApi, with the calendar of its services.
BuiltinEngine CreateBuiltinEngine(const LkApiOptions& options, plexo::Logger* logger);

}  // namespace vexa::services
