// User-visible texts of the web GUI.
#pragma once

namespace Lumak2::web {

inline constexpr const char* kBacktestFinishedBanner =
    "----------- Backtest finished, press [Ctrl + C] to exit. -----------";
inline constexpr const char* kGuiAddressText = "网页界面地址: ";
// An address text without ':' that is no port number either.
inline constexpr const char* kBadGuiAddressText =
    "web_gui 参数错误, 地址应为 \"主机:端口\" 或 \":端口\" (如 \"127.0.0.1:9876\"), 收到: ";
inline constexpr const char* kOpenHostWarning =
    "警告: 网页界面监听在非本机地址上, 同一网络中的其他设备也可以访问并暂停策略: ";
// The "/url" reply: the addresses of the market-data service.
inline constexpr const char* kServiceUrlText =
    R"({"ins_url": "https://files.lumak.example.com/instruments.json", "md_url": "wss://md.lumak.example.com/md"})";

}  // namespace Lumak2::web
