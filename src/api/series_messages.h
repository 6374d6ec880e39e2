// The user-visible texts of a failed K-line or tick series request: a wait
// that ran out of time, or a request the market-data service refused (its
// reason follows).
#pragma once

#include <cstdint>
#include <string>

namespace Lumak2::series_msg {

// "获取 SHFE.cu2601 (60) 的K线超时，请检查客户端及网络是否正常."
inline std::string KlineTimedOut(const std::string& symbol, int32_t duration_seconds) {
  return "获取 " + symbol + " (" + std::to_string(duration_seconds) +
         ") 的K线超时，请检查客户端及网络是否正常.";
}
// "获取 SHFE.cu2601 (90) 的K线失败: <reason>"
inline std::string KlineRefused(const std::string& symbol, int32_t duration_seconds,
                                const std::string& reason) {
  return "获取 " + symbol + " (" + std::to_string(duration_seconds) + ") 的K线失败: " + reason;
}
// "获取 SHFE.cu2601 的 Tick 超时, 请检查客户端及网络是否正常."
inline std::string TicksTimedOut(const std::string& symbol) {
  return "获取 " + symbol + " 的 Tick 超时, 请检查客户端及网络是否正常.";
}
// "获取 SHFE.cu2601 的 Tick 失败: <reason>"
inline std::string TicksRefused(const std::string& symbol, const std::string& reason) {
  return "获取 " + symbol + " 的 Tick 失败: " + reason;
}

}  // namespace Lumak2::series_msg
