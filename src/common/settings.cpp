#include "common/settings.h"

#include <cstdlib>

namespace Lumak2 {

std::string TradingStatusServer() {
  const char* url = std::getenv("LUMAK2_TRADING_STATUS_URL");
  return url != nullptr && *url != '\0' ? std::string(url) : std::string(kTradingStatusServer);
}

}  // namespace Lumak2
