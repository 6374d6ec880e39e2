// The fixed texts and addresses of the simulated-trading service accounts.
#pragma once

namespace Lumak2::rizo {

// The trade addresses used when the account is given none. The hosts are
// deployment settings of the simulated-trading service.
inline constexpr const char* kFuturesTradeUrl = "wss://rizo-futures.lumak2.cn/trade";
inline constexpr const char* kSecuritiesTradeUrl = "wss://rizo-securities.lumak2.cn/trade";

inline constexpr const char* kFuturesBroker = "Rizo模拟";
inline constexpr const char* kSecuritiesBroker = "Rizo股票模拟";
// Appended to the identity user id to form the securities account key.
inline constexpr const char* kSecuritiesKeySuffix = "-sim-securities";

inline constexpr const char* kMissingAuth =
    "Rizo 模拟账户需要 Orbel 用户认证, 请通过 LkApi(auth=LkAuth(...)) 指定用户信息.";
inline constexpr const char* kLoginFailed = "用户登录失败, ";

}  // namespace Lumak2::rizo
