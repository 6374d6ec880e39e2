// The websocket library's texts: reasons of refused addresses and of closed
// or failed connections (the reason of on_close).
#pragma once

#include <cstdint>
#include <string>

namespace vexa::net::msg {

// Addresses.
inline constexpr const char* kBadScheme = "websocket 地址必须以 ws:// 或 wss:// 开头";
inline constexpr const char* kNoHost = "websocket 地址缺少主机名";
inline constexpr const char* kBadPort = "websocket 地址的端口号非法";
inline constexpr const char* kUserInfo = "websocket 地址不能包含用户名或密码";
inline constexpr const char* kPlainNotLoopback =
    "明文 ws:// 地址只允许连接本机, 其他主机请使用 wss://";

// Connections.
inline constexpr const char* kConnectTimeout = "连接超时";
inline constexpr const char* kConnectFailed = "连接失败: ";
inline constexpr const char* kTlsFailed = "TLS 握手失败 (证书或主机名验证未通过): ";
inline constexpr const char* kTlsMismatch =
    "TLS 握手失败 (双方没有共同支持的 TLS 版本或加密套件): ";
inline constexpr const char* kTlsHandshakeFailed = "TLS 握手失败: ";
inline constexpr const char* kUpgradeFailed = "websocket 握手失败: ";
inline constexpr const char* kTlsSetupFailed = "TLS 设置失败: ";
inline constexpr const char* kPeerClosed = "连接已被对方关闭";
inline constexpr const char* kConnectionLost = "连接中断: ";

// Servers.
inline constexpr const char* kListenFailed = "监听失败: ";
inline constexpr const char* kPlainListenNotLoopback =
    "明文 ws 只允许监听本机地址, 其他地址请提供证书和私钥 (--cert/--key): ";
inline constexpr const char* kSlowReaderDropped =
    "websocket 客户端读取过慢, 待发送数据超过上限, 已断开连接: ";
inline constexpr const char* kTooManyConnections = "websocket 连接数已达上限, 拒绝新连接: ";
inline constexpr const char* kAcceptFailed = "接受连接失败, 稍后重试: ";
inline constexpr const char* kTooManyFromAddress =
    "来自同一地址的 websocket 连接数已达上限, 拒绝新连接: ";
inline constexpr const char* kIdleClosed = "websocket 连接长时间无请求也未读取数据, 已断开: ";
// The reason of the close (code 1003) answering a binary frame; a close
// reason holds at most 123 bytes.
inline constexpr const char* kBinaryFrameClosed = "只接受文本帧";
inline constexpr const char* kNotLoggedInClosed = "websocket 连接未在限定时间内登录, 已断开: ";

// The server programs' options of the connection limits (usage texts).
inline constexpr const char* kMaxConnectionsOption = "同时服务的连接数上限";
inline constexpr const char* kMaxPerAddressOption = "来自同一 IP 地址的连接数上限";
inline constexpr const char* kIdleTimeoutOption =
    "连接既不发送请求 (或 ping) 也不读取数据超过此秒数即断开";
inline constexpr const char* kLoginTimeoutOption = "连接建立后未在此秒数内登录即断开";
inline constexpr const char* kOptionDefault = " (默认 ";
// The servers' --clock-origin: one origin for the mocked clocks of
// processes started at different moments.
inline constexpr const char* kClockOriginOption =
    "起始时刻对应的真实时刻 (自 1970 年起的纳秒数, 默认为程序启动的时刻); "
    "各服务器与策略取同一起点, 时钟便一致";
// "参数 --idle-timeout 的值 0 超出范围, 应为 1 到 86400 之间的整数": a
// program's option given a value it does not take.
inline std::string OptionOutOfRange(const std::string& flag, const std::string& value,
                                    uint64_t lowest, uint64_t highest) {
  return "参数 " + flag + " 的值 " + value + " 超出范围, 应为 " + std::to_string(lowest) + " 到 " +
         std::to_string(highest) + " 之间的整数";
}

// "参数 --port 的值 abc 不是整数, 应为 0 到 65535 之间的整数".
inline std::string OptionNotWholeNumber(const std::string& flag, const std::string& value,
                                        uint64_t lowest, uint64_t highest) {
  return "参数 " + flag + " 的值 " + value + " 不是整数, 应为 " + std::to_string(lowest) + " 到 " +
         std::to_string(highest) + " 之间的整数";
}
// A program's option it does not know, or one given without its value.
inline std::string UnknownOption(const std::string& flag) {
  return "未知参数: " + flag;
}
inline std::string OptionWithoutValue(const std::string& flag) {
  return "参数 " + flag + " 缺少取值";
}

}  // namespace vexa::net::msg
