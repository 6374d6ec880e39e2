// The texts the trading-unit service shows users.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::units::msg {

// A close of more lots than the unit holds on the side it closes, less the
// lots its working closing orders already hold.
inline std::string CloseBeyondUnit(int32_t unit, const std::string& symbol, bool long_side,
                                   int32_t closable, int32_t volume) {
  return "下单失败, 交易单元 " + std::to_string(unit) + " 的 " + symbol + " 可平" +
         (long_side ? "多" : "空") + "仓手数为 " + std::to_string(closable) + ", 不足委托数量 " +
         std::to_string(volume) + " 手.";
}

}  // namespace vexa::units::msg
