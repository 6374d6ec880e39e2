// User-visible texts of the trading-status feed.
#pragma once

#include "common/user_text.h"

namespace Lumak2::trading_status_text {

// No connection within the bound.
inline constexpr const char* kTimeout = kReceiveTimeoutText;
// Notice when an open connection to the service was lost.
inline constexpr const char* kConnectionLost = "交易状态服务连接已断开, 正在重新连接.";
// Log texts (the address is logged with them, never the token).
inline constexpr const char* kLogConnectFailed = "交易状态服务连接失败";
inline constexpr const char* kLogConnectionLost = "交易状态服务连接断开, 稍后重连";
inline constexpr const char* kLogReconnected = "交易状态服务已重新连接";

}  // namespace Lumak2::trading_status_text
