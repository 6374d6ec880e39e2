// Docstrings of the LkApi trading methods: orders, queries, margin rates and
// trading units.
#pragma once

namespace Lumak2::trading_doc {

// Tells insert_order users that the order goes out at once, without waiting for wait_update. An
// omitted limit_price means a market order, which several exchanges refuse, and trading_unit runs
// from 1 to 99.
inline constexpr const char* kInsertOrder =
    R"doc(发送下单指令, 注意: 与 Lumak 不同, Lumak2 下单指令会立即发出, 无需等待用户调用 wait_update() 函数

        Args:
            symbol (str): [必填] 合约代码, 格式为 交易所代码.合约代码, 如 "SHFE.cu2601"

            direction (str): [必填] "BUY" 或 "SELL"

            offset (str): [必填] "OPEN", "CLOSE" 或 "CLOSETODAY" (上期所和能源交易所区分平今与平昨)

            volume (int): [必填] 下单数量

            limit_price (float): [可选] 下单价格, 不填时为市价单 (中金所、上期所、能源交易所、上交所、深交所不支持市价单)

            account (LkBaseAccount): [可选] 下单账户, 多账户模式下必填

            advanced (str): [可选] "FAK" 或 "FOK", 不填时限价单当日有效

            trading_unit (int): [可选] 交易单元编号, 1 - 99, 不填时为账户的默认交易单元
    )doc";

// Cancelling accepts either an order object or an order id text, and the command is also sent at
// once.
inline constexpr const char* kCancelOrder =
    R"doc(发送撤单指令, 注意: 与 Lumak 不同, Lumak2 撤单指令会立即发出, 无需等待用户调用 wait_update() 函数

        Args:
            order_or_order_id (Order/str): [必填] 委托单对象或委托单号

            account (LkBaseAccount): [可选] 撤单账户, 多账户模式下必填
    )doc";

// The returned Account refreshes after every wait_update; account is required only in
// multi-account mode.
inline constexpr const char* kGetAccount = R"doc(获取用户账户资金信息

        Args:
            account (LkBaseAccount): [可选] 账户, 多账户模式下必填

            trading_unit (int): [可选] 交易单元编号, 不填时为账户的默认交易单元

        Returns:
            Account: 账户资金对象, 每次 wait_update 之后自动更新为最新值
    )doc";

// With a symbol the result is one Position; without it, the Positions map keyed by symbol.
inline constexpr const char* kGetPositions = R"doc(获取用户持仓信息

        Args:
            symbol (str): [可选] 合约代码, 填写时返回该合约的持仓 Position, 不填时返回全部持仓 Positions

            account (LkBaseAccount): [可选] 账户, 多账户模式下必填

            trading_unit (int): [可选] 交易单元编号, 不填时为账户的默认交易单元

        Returns:
            Positions: 以合约代码为键的持仓映射, 每次 wait_update 之后自动更新为最新值
    )doc";

// An order_id yields one Order, or None when it is unknown; without it, the whole Orders map.
// trading_unit is ignored for a lookup by id.
inline constexpr const char* kGetOrders = R"doc(获取用户委托单信息

        Args:
            order_id (str): [可选] 委托单号, 填写时返回该委托单 Order (不存在时为 None), 不填时返回全部委托单 Orders

            account (LkBaseAccount): [可选] 账户, 多账户模式下必填

            trading_unit (int): [可选] 交易单元编号, 不填时为账户的默认交易单元 (按委托单号查询时不使用)

        Returns:
            Orders: 以委托单号为键的委托单映射, 每次 wait_update 之后自动更新为最新值
    )doc";

// Same shape as get_orders, keyed by trade id instead.
inline constexpr const char* kGetTrades = R"doc(获取用户成交信息

        Args:
            trade_id (str): [可选] 成交编号, 填写时返回该成交 Trade (不存在时为 None), 不填时返回全部成交 Trades

            account (LkBaseAccount): [可选] 账户, 多账户模式下必填

            trading_unit (int): [可选] 交易单元编号, 不填时为账户的默认交易单元 (按成交编号查询时不使用)

        Returns:
            Trades: 以成交编号为键的成交映射, 每次 wait_update 之后自动更新为最新值
    )doc";

// Lists, ascending, the units holding position records in accounts that have trading units.
inline constexpr const char* kGetTradingUnits = R"doc(查询交易单元信息.

        Returns:
            list of int: 设有交易单元的账户中持有持仓记录的交易单元编号, 升序排列
    )doc";

// Unit 0 and "ALL" both delete every unit, the same 0 that UnitArgOf reads from "ALL".
inline constexpr const char* kDeleteTradingUnits = R"doc(删除本地存储的交易节点数据.

        Args:
            trading_unit (int/str): [可选] 交易单元编号 1 - 99, 或 "ALL"; 默认 0 与 "ALL" 相同, 删除全部交易单元
    )doc";

// The rates come from a rate-limited counter query, so users are told not to poll. The result is
// [long rate, short rate], for directly connected counter accounts only.
inline constexpr const char* kGetMarginRates = R"doc(获取指定合约的保证金率

        保证金率由柜台查询得到, 柜台对查询频率有限制, 请勿频繁调用.

        Args:
            symbol (str): [必填] 合约代码

            account (LkBaseAccount): [可选] 账户, 多账户模式下必填, 仅支持直连 CTP 柜台账户

        Returns:
            list of float: [多头保证金率, 空头保证金率]

        Example::

            rates = api.get_margin_rates("SHFE.cu2601")
            print(rates[0], rates[1])
    )doc";

// Stock orders take no offset; an omitted price means a market order.
inline constexpr const char* kInsertStockOrder = R"doc(股票委托下单

        Args:
            symbol (str): [必填] 证券代码, 如 "SSE.600000"

            direction (str): [必填] "BUY" 或 "SELL"

            volume (int): [必填] 下单股数

            limit_price (float): [可选] 委托价格, 不填时为市价委托
    )doc";

// trade_status is one of three states (AUCTIONORDERING, CONTINOUS, NOTRADING), refreshed on
// wait_update.
inline constexpr const char* kGetTradingStatus = R"doc(获取指定合约的交易状态

        Args:
            symbol (str): [必填] 合约代码

        Returns:
            TradingStatus: 合约的交易状态对象, 其 trade_status 为以下三种状态之一:

            * AUCTIONORDERING : 集合竞价报单

            * CONTINOUS : 连续交易

            * NOTRADING : 非交易时段

            该对象会在 wait_update 时更新

        Example::

            ts = api.get_trading_status("SHFE.cu2601")
            print(ts.trade_status)
    )doc";

}  // namespace Lumak2::trading_doc
