// The user-visible texts of the instrument and option queries.
#pragma once

namespace Lumak2::query_msg {

// query_symbol_info takes one symbol (str) or a list of them.
inline constexpr const char* kSymbolType = "参数错误, symbol 仅支持 str 和 list 类型";
// The error record of a failed options command, followed by its error text.
inline constexpr const char* kOptionsFailedLog = "合约信息订阅失败, ";
// The error raised for a failed options command: the prefix, the underlying
// symbol, the infix, then the command's error text.
inline constexpr const char* kOptionsFailedPrefix = "标的合约 ";
inline constexpr const char* kOptionsFailedInfix = " 的期权信息订阅失败, ";
// query_all_level_finance_options: an underlying outside the finance list
// (followed by the symbol), and a missing `nearbys`.
inline constexpr const char* kUnsupportedUnderlying = "不支持的标的合约 ";
inline constexpr const char* kBadNearbys = "参数 nearbys 非法";

}  // namespace Lumak2::query_msg
