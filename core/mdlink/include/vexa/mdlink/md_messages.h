// The user-visible texts of the market-data session and server.
#pragma once

namespace vexa::mdlink::msg {

inline constexpr const char* kUnknownSymbol = "行情服务器没有合约 ";
inline constexpr const char* kBadAddress = "行情服务地址错误: ";
inline constexpr const char* kDisconnected = "与行情服务器的网络连接已断开, 正在重新连接.";
inline constexpr const char* kReconnected = "与行情服务器的网络连接已恢复.";
inline constexpr const char* kRefused = "行情服务器拒绝了订阅: ";

}  // namespace vexa::mdlink::msg
