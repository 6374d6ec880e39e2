// The user-visible texts of the core's strategy tools, in one place.
#pragma once

#include <string>

namespace vexa::extension {

inline std::string BadOffsetPriorityText(const std::string& text) {
  return "开平仓顺序 " + text +
         " 错误, 请检查 offset_priority 是否填写正确, 只支持 今 昨 开 和 ','.";
}

inline std::string TargetOrderFailedText(const std::string& symbol, const std::string& order_id,
                                         const std::string& reason) {
  return "调仓任务下单失败, 合约:" + symbol + ", 委托单号:" + order_id + ", " + reason;
}

}  // namespace vexa::extension
