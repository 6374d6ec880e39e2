// The services that LkApi::Create plugs into every engine, in start order.
// Each service adds its own line here.
#include "vexa/engine_service.h"
#include "vexa/md/market_data_service.h"
#include "vexa/sim/sim_trade_service.h"

namespace vexa {

ServiceList BuiltinServices(const LkApiOptions& options) {
  ServiceList services;
  if (options.enable_market_data) services.push_back(md::CreateMarketDataService(options));
  if (options.enable_trade) services.push_back(std::make_shared<sim::SimTradeService>());
  return services;
}

}  // namespace vexa
