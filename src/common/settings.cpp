#include "common/settings.h"

#include <cstdlib>

namespace Lumak2 {

std::string TradingStatusServer() {
  const char* url = std::getenv("LUMAK2_TRADING_STATUS_URL");
  return url != nullptr ? std::string(url) : std::string();
}

}  // namespace Lumak2
