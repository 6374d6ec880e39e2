/*
 * Builds the four securities record view classes from static attribute tables. Each table row
 * gives the Python attribute name and whether it is a field, a property or a reader. The row also
 * holds a Read<R> accessor that takes the value from the record, sometimes with a default for an
 * empty slot, and a docstring. Each Bind function makes its ViewClass on the module. It registers
 * the rows in table order with the shared flag conversion, then adds len and a repr built from the
 * latest slot.
 */
#include "binding/security_views.h"

#include <string>

#include "binding/record_view.h"
#include "common/order_status_names.h"
#include "common/security_names.h"
#include "vexa/records/security.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

using vexa::security::Account;
using vexa::security::Order;
using vexa::security::Position;
using vexa::security::Trade;

// Short names for the three attribute kinds, so that table rows fit on one line.
constexpr AttrKind kField = AttrKind::kField;
constexpr AttrKind kProperty = AttrKind::kProperty;
constexpr AttrKind kReader = AttrKind::kReader;

// The readers take their flag as the binding library converts it to bool.
constexpr FlagArg kFlag = FlagArg::kConverted;

// Shared by the order table and the trade table, which both expose direction as a property.
constexpr const char* kDirectionDoc = "下单方向, BUY=买, SELL=卖.";

// ---- SecurityAccount --------------------------------------------------------

using A = Read<Account>;

// An empty slot reads as 0.0 in every money field of the account.
constexpr double kNoAmount = 0.0;

// Expands to one account row: the stringized member is the Python name, read as a float field that
// gives kNoAmount for an empty slot. For example, ACCOUNT_AMOUNT(asset, "总资产") gives the attribute
// "asset", which reads r.asset.
#define ACCOUNT_AMOUNT(member, doc)                                                      \
  {                                                                                      \
#member, kField, A::Float([](const Account& r) { return r.member; }, kNoAmount), doc \
  }

// SecurityAccount rows in registration order. user_id and currency read through accessor methods.
// currency falls back to "CNY" for an empty slot, while user_id passes no default.
const ViewAttr<Account> kAccountAttrs[] = {
    {"user_id", kField, A::Text([](const Account& r) { return r.UserID(); }), "资金账号."},
    {"currency", kField, A::Text([](const Account& r) { return r.Currency(); }, "CNY"), "币种"},
    ACCOUNT_AMOUNT(available, "可用金额"),
    ACCOUNT_AMOUNT(available_his, "期初可用"),
    ACCOUNT_AMOUNT(buy_frozen_balance, "委托买入冻结金额"),
    ACCOUNT_AMOUNT(buy_frozen_fee, "委托买入冻结费用"),
    ACCOUNT_AMOUNT(buy_balance_today, "当日买入占用资金"),
    ACCOUNT_AMOUNT(buy_fee_today, "当日买入费用"),
    ACCOUNT_AMOUNT(sell_balance_today, "当日卖出释放资金"),
    ACCOUNT_AMOUNT(sell_fee_today, "当日卖出交易费用金额"),
    ACCOUNT_AMOUNT(deposit, "当日入今"),
    ACCOUNT_AMOUNT(withdraw, "当日出金"),
    ACCOUNT_AMOUNT(drawable, "可取资金"),
    ACCOUNT_AMOUNT(market_value, "持仓市值"),
    ACCOUNT_AMOUNT(asset, "总资产"),
    ACCOUNT_AMOUNT(asset_his, "期初资产"),
    ACCOUNT_AMOUNT(dividend_balance_today, "当日分红金额"),
    ACCOUNT_AMOUNT(cost, "当前买入成本"),
    ACCOUNT_AMOUNT(hold_profit, "持仓盈亏"),
    ACCOUNT_AMOUNT(float_profit_today, "当日浮动盈亏"),
    ACCOUNT_AMOUNT(real_profit_today, "当日实现盈亏"),
    ACCOUNT_AMOUNT(profit_today, "当日盈亏"),
    ACCOUNT_AMOUNT(profit_rate_today, "当日收益率"),
};

#undef ACCOUNT_AMOUNT

// ---- SecurityPosition -------------------------------------------------------

using P = Read<Position>;

// Integer position row. Unlike ACCOUNT_AMOUNT, it passes no empty-slot default to the accessor.
#define POSITION_INT(member, doc)                                            \
  {                                                                          \
#member, kField, P::Int([](const Position& r) { return r.member; }), doc \
  }
// Float position row. Like POSITION_INT, it passes no empty-slot default.
#define POSITION_FLOAT(member, doc)                                            \
  {                                                                            \
#member, kField, P::Float([](const Position& r) { return r.member; }), doc \
  }

// SecurityPosition rows. The macros stringize the member, so each Python name spells the record's
// member exactly. instrument_id and symbol read different accessors but carry the same docstring.
const ViewAttr<Position> kPositionAttrs[] = {
    {"user_id", kField, P::Text([](const Position& r) { return r.UserID(); }), "资金账号."},
    {"exchange_id", kField, P::Text([](const Position& r) { return r.ExchangeID(); }),
     "交易所代码"},
    {"instrument_id", kField, P::Text([](const Position& r) { return r.InstrumentID(); }),
     "证券代码"},
    {"symbol", kField, P::Text([](const Position& r) { return r.Symbol(); }), "证券代码"},
    {"create_date", kField, P::Text([](const Position& r) { return r.create_date; }), "建仓日期"},
    POSITION_INT(volume_his, "期初持仓数量"),
    POSITION_INT(volume, "当前数量"),
    POSITION_FLOAT(last_price, "最新价"),
    POSITION_INT(buy_volume_today, "今买数量"),
    POSITION_FLOAT(buy_balance_today, "今买金额"),
    POSITION_FLOAT(buy_fee_today, "今买费用"),
    POSITION_INT(sell_volume_today, "今卖数量"),
    POSITION_FLOAT(sell_balance_today, "今卖金额"),
    POSITION_FLOAT(sell_fee_today, "今卖费用"),
    POSITION_INT(shared_volume_today, "今送股数量"),
    POSITION_FLOAT(devidend_balance_today, "今红利金额"),
    POSITION_INT(buy_volume_his, "前买数量"),
    POSITION_FLOAT(buy_balance_his, "前买金额"),
    POSITION_FLOAT(buy_fee_his, "前买费用"),
    POSITION_INT(sell_volume_his, "前卖数量"),
    POSITION_FLOAT(sell_balance_his, "前卖金额"),
    POSITION_FLOAT(sell_fee_his, "前卖费用"),
    POSITION_FLOAT(cost_his, "前买入成本"),
    POSITION_FLOAT(cost, "当前成本"),
    POSITION_FLOAT(market_value_his, "期初市值"),
    POSITION_FLOAT(market_value, "持仓市值"),
    POSITION_FLOAT(float_profit_today, "当日浮动盈亏"),
    POSITION_FLOAT(real_profit_today, "当日实现盈亏"),
    POSITION_FLOAT(profit_today, "当日盈亏"),
    POSITION_FLOAT(profit_rate_today, "当日收益率"),
    POSITION_FLOAT(hold_profit, "持仓盈亏"),
    POSITION_FLOAT(real_profit_total, "累计实现盈亏"),
    POSITION_FLOAT(real_profit_total_his, "期初累计实现盈亏"),
    POSITION_FLOAT(profit_total, "总盈亏"),
    POSITION_FLOAT(profit_rate_total, "累计收益率"),
};

#undef POSITION_INT
#undef POSITION_FLOAT

// ---- SecuritiesOrder --------------------------------------------------------

using O = Read<Order>;

// The code properties give "" (no name) for an empty `latest`.
const ViewAttr<Order> kOrderAttrs[] = {
    {"user_id", kField, O::Text([](const Order& r) { return r.UserID(); }), "资金账户"},
    {"exchange_id", kField, O::Text([](const Order& r) { return r.ExchangeID(); }), "交易所"},
    {"instrument_id", kField, O::Text([](const Order& r) { return r.InstrumentID(); }), "证券代码"},
    {"order_id", kField, O::Text([](const Order& r) { return r.order_id; }), "委托单号"},
    {"volume_orign", kField, O::Int([](const Order& r) { return r.volume_orign; }), "委托手数."},
    {"volume_left", kField, O::Int([](const Order& r) { return r.volume_left; }), "未成交手数."},
    {"limit_price", kField, O::Float([](const Order& r) { return r.limit_price; }), "委托价格."},
    {"insert_date_time", kField, O::Int([](const Order& r) { return r.insert_date_time; }),
     "下单时间."},
    {"status_msg", kField, O::Text([](const Order& r) { return r.status_msg; }), "委托单状态信息."},
    {"direction", kProperty,
     O::Text([](const Order& r) { return SecurityDirectionName(r.direction); }), kDirectionDoc},
    {"price_type", kProperty,
     O::Text([](const Order& r) { return SecurityPriceTypeName(r.price_type); }),
     "价格类型, ANY=市价, LIMIT=限价."},
    {"status", kProperty, O::Text([](const Order& r) { return OrderStatusText(r.status); }),
     nullptr},
    // The reader compares `prev_snap` with `latest`, not `snap`; a missing
    // record counts as alive.
    {"status", kReader, O::Text([](const Order& r) { return OrderStatusText(r.status); }, "ALIVE"),
     nullptr, Slot::kLatest, Slot::kLatest},
};

// ---- SecuritiesTrade --------------------------------------------------------

using T = Read<Trade>;

// Empty-slot value for the two trade money fields, balance and fee.
constexpr double kNoTradeAmount = 0.0;

// SecuritiesTrade rows. trade_id and exchange_trade_id both read exchange_trade_id. balance calls
// the record's balance() instead of reading a member. trade_date_time is registered as a property,
// not as a field.
const ViewAttr<Trade> kTradeAttrs[] = {
    {"user_id", kField, T::Text([](const Trade& r) { return r.UserID(); }), "资金账户"},
    // The exchange's trade number; the record's own trade id shows only in
    // the record text.
    {"trade_id", kField, T::Text([](const Trade& r) { return r.exchange_trade_id; }),
     "成交合同编号"},
    {"exchange_id", kField, T::Text([](const Trade& r) { return r.ExchangeID(); }), "交易所"},
    {"instrument_id", kField, T::Text([](const Trade& r) { return r.InstrumentID(); }), "证券代码"},
    {"order_id", kField, T::Text([](const Trade& r) { return r.order_id; }),
     "委托单号, 对应委托单的 order_id"},
    {"exchange_trade_id", kField, T::Text([](const Trade& r) { return r.exchange_trade_id; }),
     "交易所成交编号"},
    {"price", kField, T::Float([](const Trade& r) { return r.price; }), "成交价格"},
    {"volume", kField, T::Int([](const Trade& r) { return r.volume; }), "成交手数"},
    {"balance", kField, T::Float([](const Trade& r) { return r.balance(); }, kNoTradeAmount),
     "成交发生金额"},
    {"fee", kField, T::Float([](const Trade& r) { return r.fee; }, kNoTradeAmount), "成交手续费"},
    {"direction", kProperty,
     T::Text([](const Trade& r) { return SecurityDirectionName(r.direction); }), kDirectionDoc},
    {"trade_date_time", kProperty, T::Int([](const Trade& r) { return r.trade_date_time; }),
     "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数."},
};

// Adds the two protocol methods that all four classes share after their attribute tables.
template <typename R>
void RegisterLenAndRepr(ViewClass<R>& cls) {
  RegisterLen(cls);
  // repr is built from the latest slot, the same slot the order status reader compares.
  RegisterRepr(cls, Slot::kLatest);
}

}  // namespace

// The string is the class name Python sees. The account and position classes use "Security", while
// the order and trade classes use "Securities".
void BindSecurityAccount(py::module_& module) {
  ViewClass<Account> cls(module, "SecurityAccount");
  RegisterAttributes<Account>(cls, kAccountAttrs, kFlag);
  RegisterLenAndRepr(cls);
}

void BindSecurityPosition(py::module_& module) {
  ViewClass<Position> cls(module, "SecurityPosition");
  // Every class passes the same kFlag, so each reader gets its flag as a converted bool.
  RegisterAttributes<Position>(cls, kPositionAttrs, kFlag);
  RegisterLenAndRepr(cls);
}

void BindSecuritiesOrder(py::module_& module) {
  ViewClass<Order> cls(module, "SecuritiesOrder");
  // The order table registers status twice under one name, first as a property and then as a
  // reader.
  RegisterAttributes<Order>(cls, kOrderAttrs, kFlag);
  RegisterLenAndRepr(cls);
}

void BindSecuritiesTrade(py::module_& module) {
  ViewClass<Trade> cls(module, "SecuritiesTrade");
  // The trade table has no reader rows, only fields and properties.
  RegisterAttributes<Trade>(cls, kTradeAttrs, kFlag);
  RegisterLenAndRepr(cls);
}

}  // namespace Lumak2
