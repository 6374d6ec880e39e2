// User-visible texts of the web GUI.
#pragma once

namespace Lumak2::web {

inline constexpr const char* kBacktestFinishedBanner =
    "----------- Backtest finished, press [Ctrl + C] to exit. -----------";
inline constexpr const char* kGuiAddressText = "网页界面地址: ";
inline constexpr const char* kOpenHostWarning =
    "警告: 网页界面监听在非本机地址上, 同一网络中的其他设备也可以访问并暂停策略: ";
// The "/url" reply: the addresses of the market-data service.
inline constexpr const char* kServiceUrlText =
    R"({"ins_url": "https://files.lumak.example.com/instruments.json", "md_url": "wss://md.lumak.example.com/md"})";

}  // namespace Lumak2::web
