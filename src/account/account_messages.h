// The user-visible texts of the accounts' logins and counter requests.
#pragma once

namespace Lumak2 {

// Followed by the counter's error text.
inline constexpr const char* kLoginFailedPrefix = "用户登录失败, ";
// Followed directly by the counter's error text.
inline constexpr const char* kMarginRateFailedPrefix = "合约保证金率查询失败,";

// Broker lookup: the broker id goes between the two parts.
inline constexpr const char* kBrokerUnreachablePrefix = "不支持该期货公司 - ";
inline constexpr const char* kBrokerUnreachableSuffix = "，请联系期货公司.";
inline constexpr const char* kBrokerUnsupportedPrefix = "该期货公司 - ";
inline constexpr const char* kBrokerUnsupportedSuffix = " 暂不支持 Lumak2 登录，请联系期货公司.";
inline constexpr const char* kBrokerIdInvalid =
    "期货公司代码格式错误, 仅支持 1 - 32 位字母, 数字, 下划线或短横线.";

}  // namespace Lumak2
