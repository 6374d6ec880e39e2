// Deployment settings read from the environment when they are used.
#pragma once

#include <string>

namespace Lumak2 {

// The trading-status service address: LUMAK2_TRADING_STATUS_URL when set and
// not empty (wss, or ws to loopback); else empty, meaning the embedded
// service on loopback.
std::string TradingStatusServer();

}  // namespace Lumak2
