// The texts that the trade server and the remote trade sessions show users.
#pragma once

#include <string>

namespace vexa::remote::msg {

inline constexpr const char* kBadToken = "登录失败, 用户认证信息无效或已过期.";
inline constexpr const char* kBadCounterPassword = "登录失败, 用户名或密码错误.";
inline constexpr const char* kWrongAccount = "登录失败, 账户与用户不匹配.";
// A login to an account already logged in on as many connections as one
// account may hold: "登录失败, 该账户同时在线的连接数已达上限: 32".
inline constexpr const char* kTooManyAccountSessions = "登录失败, 该账户同时在线的连接数已达上限: ";
inline constexpr const char* kNotLoggedIn = "请求失败, 该连接未登录此账户.";
inline constexpr const char* kBadMessage = "请求格式错误.";
inline constexpr const char* kDisconnected = "与交易服务器的连接已断开.";
inline constexpr const char* kReconnecting = "与交易服务器的连接已断开, 正在重新连接: ";
inline constexpr const char* kReconnected = "与交易服务器的连接已恢复.";
// A login again after a drop that the server refused: the account is not
// served from then on (no more retries); the notice, the error of the next
// call and every later request of the account name the server's reason.
inline constexpr const char* kReloginRefused =
    "与交易服务器的连接已恢复, 但重新登录被拒绝, 该账户已停止交易: ";
// What a session refused at a login again says in the error of the next call
// and in the failure of every later request (its notice, which names the
// account itself, says the rest): "账户 <account> " before kReloginRefused
// and the server's reason.
inline std::string ReloginRefusal(const std::string& account, const std::string& reason) {
  return "账户 " + account + " " + kReloginRefused + reason;
}
inline constexpr const char* kBadUrl = "交易服务器地址错误: ";
inline constexpr const char* kClosedByRestart = "交易服务器重启, 委托已撤销";
inline constexpr const char* kUnknownSymbol = "下单失败, 合约不存在: ";
inline constexpr const char* kNoMarginRate = "该合约暂无保证金率: ";
inline constexpr const char* kQuoteFailed = "下单失败, 行情订阅失败: ";
inline constexpr const char* kReservedOrderId = "下单失败, 委托单号 b<数字>-... 由服务器保留.";
// An order id the journal cannot key: a control character (the separator of
// a counter account's key among them), or more bytes than the number after it.
inline constexpr const char* kBadOrderId =
    "下单失败, 委托单号不得含控制字符, 长度不得超过 (字节): ";
inline constexpr const char* kMarketNotTrading = "下单失败, 行情显示该合约当前不在交易时段内.";
// The journal could not keep a request's outcome: the request did not happen
// (the server ends, and a restart starts again from the journal).
inline constexpr const char* kJournalWriteFailed = "请求失败, 交易服务器无法写入交易日志: ";
// The journal holds records of the account that cannot be read: the account
// is not served (rather than rebuilt without them), the other accounts are.
inline constexpr const char* kAccountUnreadable =
    "登录失败, 交易日志中该账户的记录无法读取, 账户暂停服务, 请联系管理员.";
// Orders the books take: codes and markets.
inline constexpr const char* kBadForceClose = "下单失败, 强平标志错误";
// Followed by the last unit.
inline constexpr const char* kBadUnit =
    "下单失败, 交易单元指定错误, 应为 0 (不分交易单元) 到此数之间的整数: ";
// A futures account refuses other instruments with the simulator's own text,
// simulator::msg::kNotFuturesInstrument.
inline constexpr const char* kNotSecuritiesInstrument =
    "下单失败, 证券账户只能交易股票、基金和债券, 该代码不是: ";

// A trade server started without the instrument catalogue would refuse every
// order as an unknown contract: it does not start.
inline constexpr const char* kNoDataFolder =
    "缺少参数 --data <合约数据目录> (或环境变量 LUMAK2_RUN_PATH): "
    "已安装的 lumak2-trade-server 命令会自动指定包内的 lumak2/data 目录, "
    "直接运行构建目录中的程序时需要指定它.";

// The journal a trade server will not start on: "交易日志不可信, 拒绝启动: ",
// the row and the reason.
inline constexpr const char* kJournalUntrusted = "交易日志不可信, 拒绝启动: ";
inline constexpr const char* kJournalSeqNotInteger = "seq 不是整数: ";
inline constexpr const char* kJournalSeqOutOfRange = "seq 超出范围: ";
inline constexpr const char* kJournalSeqRepeated = "seq 与另一行重复: ";
inline constexpr const char* kJournalNotText = " 不是文本";
inline constexpr const char* kJournalUnknownKind = "未知的记录类型: ";
inline constexpr const char* kJournalBootOutOfRange = "服务器编号的 id 超出范围: ";
// A journal file of no bytes (after its path), or one without its records
// table: every account would start afresh.
inline constexpr const char* kJournalEmpty = " 是空文件 (0 字节), 不是交易日志";
inline constexpr const char* kJournalNoRecordsTable = " 缺少 records 表 (交易记录已丢失)";
// A journal whose numbers (record seq, boot) leave no room for another run:
// "交易日志的编号已近上限, 拒绝启动: " and the number.
inline constexpr const char* kJournalNoRoom = "交易日志的编号已近上限, 拒绝启动: ";

// Securities simulation.
inline constexpr const char* kStockNoQuote = "下单失败, 该证券暂无行情.";
inline constexpr const char* kStockBadVolume = "下单失败, 买入数量须为100股的整数倍.";
inline constexpr const char* kStockNoVolume = "下单失败, 委托数量须大于0.";
inline constexpr const char* kStockNoCash = "下单失败, 可用资金不足.";
inline constexpr const char* kStockNoShares =
    "下单失败, 可卖数量不足 (当日买入的证券次一交易日方可卖出).";
inline constexpr const char* kStockNotHeld = "下单失败, 卖出数量超过持仓数量.";
inline constexpr const char* kStockBadPrice = "下单失败, 委托价格非法.";
inline constexpr const char* kStockUnknownOrder = "撤单失败, 委托单不存在.";
inline constexpr const char* kStockOrderFinished = "撤单失败, 委托单已完成.";
inline constexpr const char* kStockFilled = "全部成交";
inline constexpr const char* kStockCancelled = "已撤单";
inline constexpr const char* kStockDayEnded = "交易日结束, 当日委托已撤销";

}  // namespace vexa::remote::msg
