// The user-visible texts of the market-data session and server.
#pragma once

namespace vexa::mdlink::msg {

inline constexpr const char* kUnknownSymbol = "行情服务器没有合约 ";
inline constexpr const char* kBadAddress = "行情服务地址错误: ";
inline constexpr const char* kDisconnected = "与行情服务器的网络连接已断开, 正在重新连接.";
inline constexpr const char* kReconnected = "与行情服务器的网络连接已恢复.";
inline constexpr const char* kRefused = "行情服务器拒绝了订阅: ";
// The server's answers to requests it cannot serve.
inline constexpr const char* kMalformedRequest = "行情请求格式错误, 应为含 op 的 JSON 对象";
inline constexpr const char* kNotARequest = "行情请求的 op 只能是 subscribe 或 fetch";
inline constexpr const char* kBadDuration =
    "行情请求的 duration 必须为 -1, 0 或 1 秒到 366 天之间的纳秒数";
// Followed by the field's name.
inline constexpr const char* kFieldNotText = "行情请求的字段应为字符串: ";
inline constexpr const char* kFieldNotInteger = "行情请求的字段应为整数: ";
inline constexpr const char* kBadLength = "行情请求的 length 超出范围, 应在 1 与上限之间, 上限 ";
inline constexpr const char* kBadRange = "行情请求的 from 不能晚于 to";
inline constexpr const char* kTooManyRows =
    "请求的行情行数超过上限, 请缩短时间范围或分段请求, 上限 ";

}  // namespace vexa::mdlink::msg
