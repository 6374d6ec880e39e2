// The user-visible texts of the market-data session and server.
#pragma once

#include <cstdint>
#include <string>

#include "vexa/base/time.h"

namespace vexa::mdlink::msg {

inline constexpr const char* kUnknownSymbol = "行情服务器没有合约 ";
// Follow the symbol: a server given a data folder serves what it holds.
inline constexpr const char* kNotRecorded = " 不在行情服务器的行情数据目录中";
inline constexpr const char* kMainWithoutSharedRows =
    " 的各月合约在行情服务器的行情数据目录中没有都能给出的 tick 或 K 线, 无法按持仓量换月";
inline constexpr const char* kNoRecordedTicks = " 在行情服务器的行情数据目录中只有 K 线, 没有 tick";
inline constexpr const char* kBadAddress = "行情服务地址错误: ";
inline constexpr const char* kDisconnected = "与行情服务器的网络连接已断开, 正在重新连接.";
inline constexpr const char* kReconnected = "与行情服务器的网络连接已恢复.";
// Follows the time-out's text when the session never came up and its last
// attempt failed with a reason (a server that refused the connection).
// "行情服务器 ws://127.0.0.1:7000/ 已断开 30 秒仍无法连接, 回测无法取得后续行情数据, 已停止":
// a backtest whose server stayed out of reach while its clock waited for rows.
inline std::string ServerGone(const std::string& url, int64_t seconds) {
  return "行情服务器 " + url + " 已断开 " + std::to_string(seconds) +
         " 秒仍无法连接, 回测无法取得后续行情数据, 已停止";
}
// "行情服务器 ws://127.0.0.1:7000/ 的时钟在 2025-06-11 10:40:00.000000, 早于回测结束
// 2025-06-12 15:30:00.000000, 没有之后的行情数据": a backtest's clock reached the
// clock of a server that stands inside its period.
inline std::string ServerClockInside(const std::string& url, int64_t server_clock, int64_t end) {
  return "行情服务器 " + url + " 的时钟在 " +
         FormatLocalMicros(server_clock, kLocalUtcOffsetHours) + ", 早于回测结束 " +
         FormatLocalMicros(end, kLocalUtcOffsetHours) + ", 没有之后的行情数据";
}
inline constexpr const char* kConnectFailed = "行情服务器连接失败: ";
inline constexpr const char* kRefused = "行情服务器拒绝了订阅: ";
// "行情服务器没有 SHFE.cu2508 在 2025-06-11 至 2025-06-12 的行情数据": the
// server answered a backtest's quote feed without a row; the dates of its
// start and end, Beijing time.
inline std::string NoRows(const std::string& symbol, int64_t start, int64_t end) {
  constexpr size_t kDateLength = 10;  // "YYYY-MM-DD"
  const auto date = [](int64_t t) {
    return FormatLocalMicros(t, kLocalUtcOffsetHours).substr(0, kDateLength);
  };
  return "行情服务器没有 " + symbol + " 在 " + date(start) + " 至 " + date(end) + " 的行情数据";
}
// The server program started without the instrument data: the installed
// console script names the package's data folder, the program itself does
// not.
inline constexpr const char* kNoRunPath =
    "缺少参数 --run-path <合约数据目录> (或环境变量 LUMAK2_RUN_PATH): "
    "已安装的 lumak2-md-server 命令会自动指定包内的 lumak2/data 目录, "
    "直接运行构建目录中的程序时需要指定它.";
// The program's option of the instrument data (usage text).
inline constexpr const char* kRunPathOption =
    "合约数据目录; 已安装的 lumak2-md-server 命令自动指定包内的 lumak2/data 目录, "
    "也可由环境变量 LUMAK2_RUN_PATH 给出";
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
inline constexpr const char* kBadGrid = "行情请求的 grid 不能为负数";
// "行情请求的时间超出日历范围 (1990-01-01 至 2060-12-31, 北京时间): at": a
// time field (at, after, from, to) outside the years of the exchange
// calendar.
inline std::string TimeOutOfRange(int first_year, int last_year, const std::string& field) {
  return "行情请求的时间超出日历范围 (" + std::to_string(first_year) + "-01-01 至 " +
         std::to_string(last_year) + "-12-31, 北京时间): " + field;
}
inline constexpr const char* kTooManyFeeds = "一个连接订阅的行情序列数超过上限, 上限 ";
// The program's option of that limit (usage text).
inline constexpr const char* kMaxFeedsOption =
    "每个连接最多订阅的K线序列数 (合约与周期, 不含每个合约的行情和 tick)";
inline constexpr const char* kTooManyRows =
    "请求的行情行数超过上限, 请缩短时间范围或分段请求, 上限 ";

}  // namespace vexa::mdlink::msg
