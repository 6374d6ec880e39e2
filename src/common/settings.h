// Deployment settings read from the environment when they are used.
#pragma once

#include <string>
#include <string_view>

namespace Lumak2 {

// The built-in address of the trading-status service (secure websocket,
// path "/status"); LUMAK2_TRADING_STATUS_URL replaces it.
inline constexpr std::string_view kTradingStatusServer = "wss://127.0.0.1:7790/status";

// The trading-status service address: LUMAK2_TRADING_STATUS_URL when set and
// not empty, else kTradingStatusServer.
std::string TradingStatusServer();

}  // namespace Lumak2
