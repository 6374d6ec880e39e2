// The user-visible texts of the order commands.
#pragma once

#include <string>

namespace Lumak2::order_msg {

// An order for a continuous contract, which only follows a dated one: names
// the dated contract to trade instead.
inline std::string MainContractRefused(const std::string& symbol, const std::string& underlying) {
  return "主连合约 " + symbol + " 不能交易, 它当前对应的合约为 " + underlying +
         ", 请使用该合约下单.";
}

// A target-position task's price mode text other than the two its agent
// knows.
inline std::string UnknownPriceMode(const std::string& given) {
  return "price 参数错误: 下单方式只能为 \"ACTIVE\" 或 \"PASSIVE\" (或一个价格函数), 收到 \"" +
         given + "\".";
}

// A futures request (order, query or target-position task) that names a
// securities account: names the securities requests to use instead.
inline std::string FuturesCallOnSecurities(const std::string& account_key) {
  return "账户 " + account_key +
         " 是证券账户, 不支持期货的下单、撤单、查询和调仓任务, 请使用证券接口 "
         "_insert_stock_order, _cancel_stock_order, _get_stock_account, _get_stock_position, "
         "_get_stock_order, _get_stock_trade.";
}

}  // namespace Lumak2::order_msg
