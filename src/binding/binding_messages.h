// User-visible texts of the binding's own argument checks.
#pragma once

#include <string>

namespace Lumak2::binding_msg {

// A volume that is no int (a float such as 1.5, a text) or lies beyond the
// int range; `given` is the argument's repr().
inline std::string VolumeNotWholeNumber(const std::string& given) {
  return "volume 参数错误: 下单数量必须为整数, 收到 " + given + ".";
}

// A price mode text other than the two the target-position agent knows.
inline std::string UnknownPriceMode(const std::string& given) {
  return "price 参数错误: 下单方式只能为 \"ACTIVE\" 或 \"PASSIVE\" (或一个价格函数), 收到 \"" +
         given + "\".";
}

}  // namespace Lumak2::binding_msg
