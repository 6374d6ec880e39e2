// User-visible texts of the web GUI.
#pragma once

namespace Lumak2::web {

inline constexpr const char* kBacktestFinishedBanner =
    "----------- Backtest finished, press [Ctrl + C] to exit. -----------";
inline constexpr const char* kGuiAddressText = "网页界面地址: ";
inline constexpr const char* kOpenHostWarning =
    "警告: 网页界面监听在非本机地址上, 同一网络中的其他设备也可以访问并暂停策略: ";
// The web_gui argument's port text has no digit, a number beyond the int
// range or text after its digits: the text the standard conversion throws.
inline constexpr const char* kPortConversionText = "stoi";
// The web_gui argument's port is a number outside 0 to 65535; the address
// follows, quoted.
inline constexpr const char* kBadGuiPortText = "web_gui 参数的端口须是 0 至 65535 之间的整数: ";
// The "/url" reply: the addresses of the market-data service.
inline constexpr const char* kServiceUrlText =
    R"({"ins_url": "https://files.lumak.example.com/instruments.json", "md_url": "wss://md.lumak.example.com/md"})";

}  // namespace Lumak2::web
