// The user-visible texts of the core's strategy tools, in one place.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::extension {

inline std::string BadOffsetPriorityText(const std::string& text) {
  return "开平仓顺序 " + text +
         " 错误, 请检查 offset_priority 是否填写正确, 只支持 今 昨 开 和 ','.";
}

// A target whose distance from the net position, or from the net the working
// closes leave, no order volume can carry.
inline std::string TargetOutOfRangeText(int32_t volume) {
  return "目标持仓手数 " + std::to_string(volume) + " 超出范围, 无法形成委托手数.";
}

inline std::string TargetOnExpiredText(const std::string& symbol) {
  return "调仓任务设置失败, 合约:" + symbol + ", 下单失败, 合约已到期";
}

inline std::string TargetOrderFailedText(const std::string& symbol, const std::string& order_id,
                                         const std::string& reason) {
  return "调仓任务下单失败, 合约:" + symbol + ", 委托单号:" + order_id + ", " + reason;
}

}  // namespace vexa::extension

namespace vexa::extension {

inline constexpr const char* kMarketMakerIdleText = "未运行: 做市未启动";
inline constexpr const char* kAwaitingSettingsText =
    "暂停: 等待设置做市参数 quote_spread, quote_volume, time_range";
inline constexpr const char* kOneSidedMarketText = "暂停: 单边市";
inline constexpr const char* kNearLimitPriceText = "暂停: 买卖价接近涨跌停板";
inline constexpr const char* kCloseLossText = "暂停: 平仓亏损超过阈值";
inline constexpr const char* kOutsideWindowsText = "暂停: 不在做市时间段内";

inline std::string PauseAfterTradeText(double seconds) {
  return "暂停: 报单成交, 等待 " + std::to_string(seconds) + " 秒";
}
inline std::string WideSpreadText(int32_t ticks) {
  return "暂停: 买卖价差超过 " + std::to_string(ticks) + " 跳";
}
inline std::string MoveSpeedText(double ticks_per_second) {
  return "暂停: 价格变动速度超过 " + std::to_string(ticks_per_second) + " 跳/秒";
}
inline std::string NetPositionText(int32_t lots) {
  return "暂停: 净持仓超过 " + std::to_string(lots) + " 手";
}
// An order of the strategy was refused: quoting pauses, and is tried again
// after `seconds`. `reason` is the refused order's message.
inline std::string RefusedOrderText(int64_t seconds, const std::string& reason) {
  return "暂停: 报单被拒绝, " + std::to_string(seconds) + " 秒后重试: " + reason;
}
inline std::string StoppedText(const std::string& reason) {
  return reason.empty() ? std::string("已停止") : "已停止: " + reason;
}

}  // namespace vexa::extension
