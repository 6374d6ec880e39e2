// The services that LkApi::Create plugs into every engine, in start order.
// Each service adds its own line here.
#include "vexa/engine_service.h"

namespace vexa {

ServiceList BuiltinServices(const LkApiOptions& options) {
  (void)options;
  ServiceList services;
  return services;
}

}  // namespace vexa
