// The user-visible texts of the recorded market data: why a data folder, a
// file or one of its rows is refused.
#pragma once

namespace vexa::md::recorded::msg {

inline constexpr const char* kNoFolder = "行情数据目录不存在: ";
inline constexpr const char* kBadSymbol = "合约代码不能作为行情数据目录名: ";
inline constexpr const char* kOutsideRoot = "行情数据路径不在数据目录内: ";
inline constexpr const char* kUnreadable = "无法读取行情数据文件";
inline constexpr const char* kMissingColumn = "缺少列 ";
inline constexpr const char* kFieldCount = "字段数与表头不一致";
inline constexpr const char* kBadNumber = "数值错误, 列 ";
inline constexpr const char* kUnsorted = "时间未按先后排列";

}  // namespace vexa::md::recorded::msg
