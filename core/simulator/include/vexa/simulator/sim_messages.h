// The simulator's user-visible texts: order refusals and states (`last_msg`),
// and the error texts of its commands.
#pragma once

#include <cstdint>
#include <string>

#include "vexa/base/time.h"

namespace vexa::simulator::msg {

// Refusals: the order is finished at once with one of these in `last_msg`.
inline constexpr const char* kUnknownInstrument = "下单失败, 合约不存在";
inline constexpr const char* kExpiredInstrument = "下单失败, 合约已到期";
// "下单失败, 合约尚未上市, 上市时间 2024-12-16 21:00:00": the start of its
// first trading day, Beijing time.
inline constexpr const char* kNotListedYet = "下单失败, 合约尚未上市, 上市时间 ";
inline std::string NotListedYet(int64_t list_datetime) {
  std::string when = FormatLocalMicros(list_datetime, kLocalUtcOffsetHours);
  when.resize(when.size() - 7);  // to the second
  return kNotListedYet + when;
}
// "下单失败, 期货账户只能交易期货和期权, 该合约不是: SSE.600036".
inline constexpr const char* kNotFuturesInstrument =
    "下单失败, 期货账户只能交易期货和期权, 该合约不是: ";
inline constexpr const char* kBadVolume = "下单失败, 委托数量必须大于 0";
inline constexpr const char* kBadDirection = "下单失败, 下单方向错误";
inline constexpr const char* kBadOffset = "下单失败, 开平标志错误";
inline constexpr const char* kBadPriceType = "下单失败, 价格类型错误";
inline constexpr const char* kBadCondition = "下单失败, 时间条件或数量条件错误";
inline constexpr const char* kBadPrice = "下单失败, 委托价格非法";
inline constexpr const char* kPriceOutOfLimit = "下单失败, 委托价格超出涨跌停板";
inline constexpr const char* kPriceNotTick = "下单失败, 委托价格不是最小变动价位的整数倍";
inline constexpr const char* kNotTrading = "下单失败, 当前不在交易时段内";
inline constexpr const char* kNoMarketPrice = "下单失败, 市价单没有对手价";
inline constexpr const char* kNoFunds = "下单失败, 可用资金不足";
inline constexpr const char* kNoCloseToday = "下单失败, 可平今仓手数不足";
inline constexpr const char* kNoCloseHis = "下单失败, 可平昨仓手数不足";
inline constexpr const char* kNoClose = "下单失败, 可平仓手数不足";
inline constexpr const char* kDuplicateOrderId = "下单失败, 委托单号重复";

// Order states.
inline constexpr const char* kAccepted = "报单成功";
inline constexpr const char* kPartFilled = "部分成交";
inline constexpr const char* kFilled = "全部成交";
inline constexpr const char* kCancelled = "已撤单";
inline constexpr const char* kIocCancelled = "未能立即成交, 已撤单";
inline constexpr const char* kIocPartCancelled = "部分成交, 剩余已撤单";
inline constexpr const char* kDayEndCancelled = "交易日结束, 已自动撤单";

// Notices of options at their last exercise date.
inline constexpr const char* kOptionExercised = "期权到期行权, 已转为标的期货持仓";
inline constexpr const char* kOptionCashSettled = "期权到期行权, 已按内在价值现金交割";
inline constexpr const char* kOptionLapsed = "期权到期未处于实值, 已作废";
// Notice of a futures position still open at its contract's expiry.
inline constexpr const char* kFutureSettledAtExpiry = "合约到期, 持仓已按结算价平仓";

// Command errors.
inline constexpr const char* kCancelUnknown = "撤单失败, 委托单不存在";
inline constexpr const char* kCancelFinished = "撤单失败, 委托单已完成";
inline constexpr const char* kUnknownAccount = "账户不存在, 请先登录";
inline constexpr const char* kBadAmount = "转账失败, 金额必须为非负数";
inline constexpr const char* kWithdrawTooMuch = "转账失败, 可用资金不足";
inline constexpr const char* kBadMargin = "设置保证金失败, 保证金必须为非负数";
inline constexpr const char* kBadCommission = "设置手续费失败, 手续费必须为非负数";

}  // namespace vexa::simulator::msg
