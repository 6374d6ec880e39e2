// The user-visible texts of the recorded market data: why a data folder, a
// file or one of its rows is refused.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::market::recorded::msg {

inline constexpr const char* kNoFolder = "行情数据目录不存在: ";
inline constexpr const char* kBadSymbol = "合约代码不能作为行情数据目录名: ";
inline constexpr const char* kOutsideRoot = "行情数据路径不在数据目录内: ";
inline constexpr const char* kUnreadable = "无法读取行情数据文件";
inline constexpr const char* kMissingColumn = "缺少列 ";
inline constexpr const char* kFieldCount = "字段数与表头不一致";
inline constexpr const char* kBadNumber = "数值错误, 列 ";
inline constexpr const char* kBadPrice = "价格须为大于 0 的有限数, 列 ";
// Above every price any market quotes, and far enough below the largest
// double that its multiples of a price tick and the sums of a day stay exact
// and finite; the text names it.
inline constexpr int64_t kMostPrice = 1'000'000'000;
// "价格须小于 1000000000, 列 ".
inline std::string PriceTooHigh() {
  return "价格须小于 " + std::to_string(kMostPrice) + ", 列 ";
}
inline constexpr const char* kNegativeCount = "成交量与持仓量不能为负数, 列 ";
inline constexpr const char* kWeekend = "时间在周末, 期货市场不交易 (datetime 应为纳秒): ";
inline constexpr const char* kBadBookPrice = "有挂单量的买卖价须为大于 0 的有限数";
inline constexpr const char* kVolumeDown = "成交量 (当日累计) 比上一笔少";
inline constexpr const char* kNotADay =
    "行情数据文件名不是交易日或月份 (YYYYMMDD.csv 或 YYYYMM.csv): ";
inline constexpr const char* kUnsorted = "时间未按先后排列";
inline constexpr const char* kHighBelowLow = "最高价低于最低价";
inline constexpr const char* kOpenOutside = "开盘价不在最低价与最高价之间";
inline constexpr const char* kCloseOutside = "收盘价不在最低价与最高价之间";
inline constexpr const char* kOffBoundary = "K 线时间不在周期的整数倍上";
inline constexpr const char* kOutsideFileDay = "时间不在文件名的交易日内 (datetime 应为纳秒): ";
inline constexpr const char* kNotInCatalogue = "行情数据目录的合约不在合约表中: ";
// A folder inside a symbol folder is a series: its name is its duration in
// seconds (0: ticks).
inline constexpr const char* kNotADuration = "行情数据目录名不是周期秒数 (0 为 tick): ";
inline constexpr const char* kDuplicateColumn = "表头的列名重复: ";
// Rows the contract's calendar and sessions cannot hold; followed by the
// row's datetime.
inline constexpr const char* kOutsideSessions = "时间不在合约的交易时段内 (datetime 应为纳秒): ";
inline constexpr const char* kNotTradingDay = "日期不是交易日 (datetime 应为纳秒): ";
inline constexpr const char* kBeforeListing = "时间早于合约的上市日 (datetime 应为纳秒): ";
// Followed by the file's path: a day file named after a day that does not
// trade.
inline constexpr const char* kFileNotTradingDay = "行情数据文件名的日期不是交易日: ";
// "<symbol> 没有 <n> 秒的 K 线, 也没有能合成它的更短周期 K 线"
inline constexpr const char* kNoBars = " 没有 ";
inline constexpr const char* kNoFinerBars = " 秒的 K 线, 也没有能合成它的更短周期 K 线";

}  // namespace vexa::market::recorded::msg
