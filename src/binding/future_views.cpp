/*
 * Defines the Python classes Order, Trade, Account and Position as read-only views over store
 * nodes of the futures records. Each class is driven by one constant table of ViewAttr rows. A row
 * gives the Python name, the attribute kind, a reader lambda over one record and a docstring, and
 * some rows also name the node slot to read. Each Bind function builds the ViewClass, hands its
 * table to RegisterAttributes, then adds len and a repr: Order and Trade print their snap record,
 * Account and Position their latest. Trade also answers `trade[key]` for five text fields through
 * TradeItem.
 */
#include "binding/future_views.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "binding/record_view.h"
#include "common/order_status_names.h"
#include "vexa/records/field_mapping.h"
#include "vexa/records/future.h"
#include "vexa/store/future_fields.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

using vexa::future::Account;
using vexa::future::Order;
using vexa::future::OrderStatus;
using vexa::future::Position;
using vexa::future::Trade;

// Short aliases so that each table row fits on a line; a row's kind decides whether it is
// registered as a field, a property or a reader.
constexpr AttrKind kField = AttrKind::kField;
constexpr AttrKind kProperty = AttrKind::kProperty;
constexpr AttrKind kReader = AttrKind::kReader;

// ---- Order ------------------------------------------------------------------

using O = Read<Order>;

// The order_id docstring, held apart because it is long: for each counter class it describes how
// that counter's order ids are formed and separated.
constexpr const char* kOrderIdDoc =
    "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的, 不同柜台的委托单号规则:\n\n        * "
    ":py:class:`~lumak2.LkSim` : 委托单号为自增长序列, 如 \"0\"、\"1\" \n\n        * "
    ":py:class:`~lumak2.LkRizo` : Rizo模拟柜台, 委托单号规则为: **当前连接 session_id + "
    "自增长序列 + 交易单元编号**, 中间使用点号 \".\" 进行分割\n\n        * "
    ":py:class:`~lumak2.LkAccount` : 中继实盘同Rizo模拟柜台 :py:class:`~lumak2.LkRizo`\n\n  "
    "      * :py:class:`~lumak2.LkCtp` : 直连 CTP 柜台, 委托单号规则为: **报单引用类型 + 连接 "
    "session_id + CTP 前置编号**, 中间使用 \"|\" 进行分割 \n\n        * "
    ":py:class:`~lumak2.LkRohon` : 融航资管柜台同直连 CTP 柜台 :py:class:`~lumak2.LkRohon`\n\n "
    "       * :py:class:`~lumak2.LkJees` : 杰宜斯资管柜台 :py:class:`~lumak2.LkJees`\n     ";

// The status as the property shows it: "ALIVE" until the core library says
// the status code is to be shown, then the code's name ("" for none).
std::string OrderStatusName(const Order& r) {
  if (!r.IsTradeReady()) return "ALIVE";
  return EnumName(g_order_status, r.status);
}

// Rows read members directly or through the record's accessors (ExchangeID, InstrumentID,
// InvestorID, UserKey), and enum members become text through EnumName with the matching mapping
// table. "status" has two rows of different kinds: a property through OrderStatusName and a reader
// through OrderStatusText.
const ViewAttr<Order> kOrderAttrs[] = {
    {"order_id", kField, O::Text([](const Order& r) { return r.order_id; }), kOrderIdDoc},
    {"exchange_order_id", kField, O::Text([](const Order& r) { return r.exchange_order_id; }),
     "交易所单号."},
    {"exchange_id", kField, O::Text([](const Order& r) { return r.ExchangeID(); }), "交易所."},
    {"instrument_id", kField, O::Text([](const Order& r) { return r.InstrumentID(); }),
     "委托合约代码."},
    {"volume_orign", kField, O::Int([](const Order& r) { return r.volume_orign; }), "总报单手数."},
    {"volume_left", kField, O::Int([](const Order& r) { return r.volume_left; }), "未成交手数."},
    {"limit_price", kField, O::Float([](const Order& r) { return r.limit_price; }), "委托价格."},
    {"insert_date_time", kField, O::Int([](const Order& r) { return r.insert_date_time; }),
     "下单时间."},
    {"last_msg", kField, O::Text([](const Order& r) { return r.last_msg; }), "委托单状态信息."},
    {"investor_id", kField, O::Text([](const Order& r) { return r.InvestorID(); }), "投资者帐号."},
    {"unit_id", kField, O::Int([](const Order& r) { return r.unit_id; }), "交易单元."},
    {"_user_key", kField, O::Text([](const Order& r) { return r.UserKey(); }),
     "多账户中用于区分用户."},
    {"_key", kProperty, O::Text([](const Order& r) {
       // The index is built from user key, unit id and order id, since order_id on its own is
       // unique only within one user's orders, as its docstring says.
       return vexa::JoinKey(r.user_key.view(), r.unit_id, r.order_id);
     }),
     "委托单在 Lumak2 内部的唯一索引"},
    {"direction", kProperty,
     O::Text([](const Order& r) { return EnumName(g_direction_mapping, r.direction); }),
     "下单方向, BUY=买, SELL=卖."},
    {"offset", kProperty,
     O::Text([](const Order& r) { return EnumName(g_offset_mapping, r.offset); }),
     "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今."},
    {"price_type", kProperty,
     O::Text([](const Order& r) { return EnumName(g_price_type, r.price_type); }),
     "价格类型, ANY=市价, LIMIT=限价."},
    {"volume_condition", kProperty,
     O::Text([](const Order& r) { return EnumName(g_order_volume_condition, r.volume_condition); }),
     "手数条件, ANY=任何数量, MIN=最小数量, ALL=全部数量."},
    {"time_condition", kProperty,
     O::Text([](const Order& r) { return EnumName(g_order_time_condition, r.time_condition); }),
     "时间条件, IOC=立即完成，否则撤销, GFS=本节有效, GFD=当日有效, GTC=撤销前有效, "
     "GFA=集合竞价有效."},
    {"status", kProperty, O::Text([](const Order& r) { return OrderStatusName(r); }), nullptr},
    // Compares `prev_snap` with `latest`: the status changes as soon as an
    // update is applied. An empty slot reads as "ALIVE".
    {"status", kReader, O::Text([](const Order& r) { return OrderStatusText(r.status); }, "ALIVE"),
     nullptr, Slot::kLatest, Slot::kLatest},
    {"is_dead", kProperty,
     O::Flag([](const Order& r) { return r.status == OrderStatus::kFinished; }),
     "委托单是否确定已死亡（以后一定不会再产生成交）(注意，False "
     "不代表委托单还存活，有可能交易所回来的信息还在路上或者丢掉了)"},
    {"is_online", kProperty, O::Flag([](const Order& r) {
       // Online needs both an alive status and an exchange order number, so an alive order whose
       // exchange_order_id is still empty reads False.
       return r.status == OrderStatus::kAlive && !r.exchange_order_id.empty();
     }),
     "委托单是否确定已报入交易所并等待成交 (注意，返回 False "
     "不代表确定未报入交易所，有可能交易所回来的信息还在路上或者丢掉了)"},
    {"is_error", kProperty, O::Flag([](const Order& r) {
       // An error order is one that finished without ever getting an exchange number: a finished
       // order with exchange_order_id "123" is dead but not an error, while with "" it is both
       // dead and an error.
       return r.status == OrderStatus::kFinished && r.exchange_order_id.empty();
     }),
     "委托单是否确定是错单（即下单失败，一定不会有成交）(注意，返回 False "
     "不代表确定不是错单，有可能交易所回来的信息还在路上或者丢掉了)"},
    {"trade_price", kProperty, O::Float([](const Order& r) { return r.trade_price; }),
     "平均成交价"},
};

// ---- Trade ------------------------------------------------------------------

using T = Read<Trade>;

// trade_id is a second name for exchange_trade_id, and both rows read the same member.
// trade_date_time, direction and offset are registered as properties, the rest as fields.
const ViewAttr<Trade> kTradeAttrs[] = {
    {"order_id", kField, T::Text([](const Trade& r) { return r.order_id; }),
     "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的."},
    {"trade_id", kField, T::Text([](const Trade& r) { return r.exchange_trade_id; }), "成交ID."},
    {"exchange_trade_id", kField, T::Text([](const Trade& r) { return r.exchange_trade_id; }),
     "交易所成交编号."},
    {"exchange_id", kField, T::Text([](const Trade& r) { return r.ExchangeID(); }), "交易所."},
    {"instrument_id", kField, T::Text([](const Trade& r) { return r.InstrumentID(); }),
     "交易所内的合约代码."},
    {"price", kField, T::Float([](const Trade& r) { return r.price; }), "成交价格."},
    {"volume", kField, T::Int([](const Trade& r) { return r.volume; }), "成交手数."},
    {"_user_key", kField, T::Text([](const Trade& r) { return r.UserKey(); }),
     "多账户中用于区分用户."},
    {"trade_date_time", kProperty, T::Int([](const Trade& r) { return r.trade_date_time; }),
     "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数."},
    {"direction", kProperty,
     T::Text([](const Trade& r) { return EnumName(g_direction_mapping, r.direction); }),
     "下单方向, BUY=买, SELL=卖."},
    {"offset", kProperty,
     T::Text([](const Trade& r) { return EnumName(g_offset_mapping, r.offset); }),
     "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今."},
};

// `trade[key]`: five text fields by their exact name.
std::string TradeItem(const vexa::ContentNode<Trade>& node, const std::string& key) {
  using Field = std::string (*)(const Trade&);
  // Name-to-reader pairs whose captureless lambdas convert to plain function pointers, so the
  // whole table can be a static constexpr array built at compile time.
  static constexpr std::pair<const char*, Field> kItems[] = {
      {"order_id", [](const Trade& r) { return std::string(r.order_id); }},
      {"trade_id", [](const Trade& r) { return std::string(r.exchange_trade_id); }},
      {"exchange_trade_id", [](const Trade& r) { return std::string(r.exchange_trade_id); }},
      {"exchange_id", [](const Trade& r) { return std::string(r.exchange_id); }},
      {"instrument_id", [](const Trade& r) { return std::string(r.instrument_id); }},
  };
  // A linear search over five entries; matching is exact and case-sensitive, so a key such as
  // "Order_id" falls through to the throw.
  for (const auto& [name, field] : kItems) {
    if (key != name) continue;
    // Copying the shared pointer keeps the record alive for the read even if the node's latest is
    // swapped. A node with no latest record yields an empty string rather than an error.
    const std::shared_ptr<const Trade> record = node.latest;
    return record ? field(*record) : std::string();
  }
  // Any key outside the five raises; the binding library turns std::invalid_argument into Python's
  // ValueError.
  throw std::invalid_argument("field not existed.");
}

// ---- Account ----------------------------------------------------------------

using A = Read<Account>;

// currency passes "CNY" as the value for an empty slot, as the Order status reader passes "ALIVE".
// ctp_balance and ctp_available read the same balance and available members as their plainly named
// rows.
const ViewAttr<Account> kAccountAttrs[] = {
    {"currency", kField, A::Text([](const Account& r) { return r.Currency(); }, "CNY"), " 币种."},
    {"pre_balance", kField, A::Float([](const Account& r) { return r.pre_balance; }),
     "昨日账户权益(不包含期权)."},
    {"balance", kField, A::Float([](const Account& r) { return r.balance; }), "账户权益."},
    {"client_equity", kField, A::Float([](const Account& r) { return r.client_equity; }),
     "客户权益."},
    {"available", kField, A::Float([](const Account& r) { return r.available; }),
     "可用资金（可用资金 = 账户权益 - 冻结保证金 - 保证金 - 冻结权利金 - 冻结手续费 - "
     "期权市值）."},
    {"float_profit", kField, A::Float([](const Account& r) { return r.float_profit; }),
     "浮动盈亏."},
    {"position_profit", kField, A::Float([](const Account& r) { return r.position_profit; }),
     "持仓盈亏."},
    {"close_profit", kField, A::Float([](const Account& r) { return r.close_profit; }),
     "本交易日内平仓盈亏."},
    {"frozen_margin", kField, A::Float([](const Account& r) { return r.frozen_margin; }),
     "冻结保证金."},
    {"margin", kField, A::Float([](const Account& r) { return r.margin; }), "保证金占用."},
    {"frozen_commission", kField, A::Float([](const Account& r) { return r.frozen_commission; }),
     "冻结手续费."},
    {"commission", kField, A::Float([](const Account& r) { return r.commission; }),
     "本交易日内交纳的手续费."},
    {"frozen_premium", kField, A::Float([](const Account& r) { return r.frozen_premium; }),
     "冻结权利金."},
    {"premium", kField, A::Float([](const Account& r) { return r.premium; }),
     "本交易日内收支的权利金 (买入期权支付为负, 卖出期权收取为正)."},
    {"deposit", kField, A::Float([](const Account& r) { return r.deposit; }), "入金金额."},
    {"withdraw", kField, A::Float([](const Account& r) { return r.withdraw; }), "出金金额."},
    {"risk_ratio", kField, A::Float([](const Account& r) { return r.risk_ratio; }), "风险度."},
    {"market_value", kField, A::Float([](const Account& r) { return r.market_value; }),
     "期权市值 (期权权利方市值 - 期权义务方市值)."},
    {"ctp_balance", kField, A::Float([](const Account& r) { return r.balance; }),
     "期货公司返回的balance."},
    {"ctp_available", kField, A::Float([](const Account& r) { return r.available; }),
     "期货公司返回的available."},
    {"investor_id", kField, A::Text([](const Account& r) { return r.InvestorID(); }),
     "投资者帐号."},
    {"_user_key", kField, A::Text([](const Account& r) { return r.UserKey(); }),
     "多账户中用于区分用户"},
    // Always "|CNY", whatever the record's currency: the accounts file their
    // record views under this key.
    {"_key", kProperty, A::Text([](const Account& r) {
       return Account::MakeKey(r.user_key.view(), r.unit_id, "CNY");
     }),
     "账户对象在 Lumak2 内部的唯一索引"},
};

// ---- Position ---------------------------------------------------------------

using P = Read<Position>;

using vexa::store::future_fields::SideCost;

// The costs read the position's `snap` record in the property too.
constexpr Slot kCostSlot = Slot::kSnap;

// Several names are aliases over one member or accessor: pos_long_his and volume_long_his,
// pos_long_today and volume_long_today and the short pairs alike, and pos_long/volume_long and
// pos_short/volume_short over VolumeLong and VolumeShort. Totals such as float_profit,
// position_profit, margin and the net pos come from the record's own accessors rather than being
// summed here.
const ViewAttr<Position> kPositionAttrs[] = {
    {"exchange_id", kField, P::Text([](const Position& r) { return r.ExchangeID(); }), "交易所."},
    {"instrument_id", kField, P::Text([](const Position& r) { return r.InstrumentID(); }),
     "合约代码."},
    {"pos_long_his", kField, P::Int([](const Position& r) { return r.volume_long_his; }),
     "多头老仓手数."},
    {"pos_long_today", kField, P::Int([](const Position& r) { return r.volume_long_today; }),
     "多头今仓手数."},
    {"pos_short_his", kField, P::Int([](const Position& r) { return r.volume_short_his; }),
     "空头老仓手数."},
    {"pos_short_today", kField, P::Int([](const Position& r) { return r.volume_short_today; }),
     "空头今仓手数."},
    {"volume_long_today", kField, P::Int([](const Position& r) { return r.volume_long_today; }),
     "多头今仓手数."},
    {"volume_long_his", kField, P::Int([](const Position& r) { return r.volume_long_his; }),
     "多头老仓手数."},
    {"volume_long", kField, P::Int([](const Position& r) { return r.VolumeLong(); }), "多头手数."},
    {"volume_long_frozen_today", kField,
     P::Int([](const Position& r) { return r.volume_long_frozen_today; }), "多头今仓冻结."},
    {"volume_long_frozen_his", kField,
     P::Int([](const Position& r) { return r.volume_long_frozen_his; }), "多头老仓冻结."},
    {"volume_short_today", kField, P::Int([](const Position& r) { return r.volume_short_today; }),
     "空头今仓手数."},
    {"volume_short_his", kField, P::Int([](const Position& r) { return r.volume_short_his; }),
     "空头老仓手数."},
    {"volume_short", kField, P::Int([](const Position& r) { return r.VolumeShort(); }),
     "空头手数."},
    {"volume_short_frozen_today", kField,
     P::Int([](const Position& r) { return r.volume_short_frozen_today; }), "空头今仓冻结."},
    {"volume_short_frozen_his", kField,
     P::Int([](const Position& r) { return r.volume_short_frozen_his; }), "空头老仓冻结."},
    {"open_price_long", kField, P::Float([](const Position& r) { return r.open_price_long; }),
     "多头开仓均价."},
    {"open_price_short", kField, P::Float([](const Position& r) { return r.open_price_short; }),
     "空头开仓均价."},
    {"open_cost_long", kField,
     P::Float([](const Position& r) { return SideCost(r, r.VolumeLong(), r.open_price_long); }),
     "多头开仓成本.", kCostSlot},
    {"open_cost_short", kField,
     P::Float([](const Position& r) { return SideCost(r, r.VolumeShort(), r.open_price_short); }),
     "空头开仓成本.", kCostSlot},
    {"position_price_long", kField,
     P::Float([](const Position& r) { return r.position_price_long; }), "多头持仓均价."},
    {"position_price_short", kField,
     P::Float([](const Position& r) { return r.position_price_short; }), "空头持仓均价."},
    {"position_cost_long", kField,
     P::Float([](const Position& r) { return SideCost(r, r.VolumeLong(), r.position_price_long); }),
     "多头持仓成本.", kCostSlot},
    {"position_cost_short", kField, P::Float([](const Position& r) {
       // Each cost row passes the whole record, that side's volume and that side's average price
       // (opening or holding) to SideCost, and carries kCostSlot as the slot the row reads.
       return SideCost(r, r.VolumeShort(), r.position_price_short);
     }),
     "空头持仓成本.", kCostSlot},
    {"float_profit_long", kField, P::Float([](const Position& r) { return r.float_profit_long; }),
     "多头浮动盈亏."},
    {"float_profit_short", kField, P::Float([](const Position& r) { return r.float_profit_short; }),
     "空头浮动盈亏."},
    {"float_profit", kField, P::Float([](const Position& r) { return r.FloatProfit(); }),
     "浮动盈亏."},
    {"position_profit_long", kField,
     P::Float([](const Position& r) { return r.position_profit_long; }), "多头持仓盈亏."},
    {"position_profit_short", kField,
     P::Float([](const Position& r) { return r.position_profit_short; }), "空头持仓盈亏."},
    {"position_profit", kField, P::Float([](const Position& r) { return r.PositionProfit(); }),
     "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0."},
    {"margin_long", kField, P::Float([](const Position& r) { return r.margin_long; }),
     "多头占用保证金."},
    {"margin_short", kField, P::Float([](const Position& r) { return r.margin_short; }),
     "空头占用保证金."},
    {"margin", kField, P::Float([](const Position& r) { return r.Margin(); }), "占用保证金."},
    {"market_value_long", kField, P::Float([](const Position& r) { return r.market_value_long; }),
     "期权权利方市值."},
    {"market_value_short", kField, P::Float([](const Position& r) { return r.market_value_short; }),
     "期权义务方市值."},
    {"pos", kField, P::Int([](const Position& r) { return r.VolumeNet(); }), "净持仓手数."},
    {"pos_long", kField, P::Int([](const Position& r) { return r.VolumeLong(); }), "多头手数."},
    {"pos_short", kField, P::Int([](const Position& r) { return r.VolumeShort(); }), "空头手数."},
    {"investor_id", kField, P::Text([](const Position& r) { return r.InvestorID(); }),
     "投资者帐号."},
    {"close_profit", kField, P::Float([](const Position& r) { return r.CloseProfit(); }),
     "平仓盈亏."},
    {"volume_long_yd", kField, P::Int([](const Position& r) { return r.volume_long_yd; }),
     "昨多仓手数."},
    {"volume_short_yd", kField, P::Int([](const Position& r) { return r.volume_short_yd; }),
     "昨空仓手数."},
    {"unit_id", kField, P::Int([](const Position& r) { return r.unit_id; }), "交易单元."},
    {"symbol", kField, P::Text([](const Position& r) { return r.Symbol(); }), "合约代码."},
    {"_user_key", kField, P::Text([](const Position& r) { return r.UserKey(); }),
     "多账户中用于区分用户"},
    {"_key", kProperty, P::Text([](const Position& r) {
       // Built with Position::MakeKey from the user key, the unit id and Symbol(), the same three
       // parts the record's own key is made from.
       return Position::MakeKey(r.user_key.view(), r.unit_id, r.Symbol());
     }),
     "持仓对象在 Lumak2 内部的唯一索引"},
};

}  // namespace

// Attributes from the table first, then len, then a repr that prints the node's snap record.
void BindOrder(py::module_& module) {
  ViewClass<Order> cls(module, "Order");
  RegisterAttributes<Order>(cls, kOrderAttrs);
  RegisterLen(cls);
  RegisterRepr(cls, Slot::kSnap);
}

// Same steps as BindOrder, plus a `__getitem__` that is not part of the table and so is defined
// directly on the class.
void BindTrade(py::module_& module) {
  ViewClass<Trade> cls(module, "Trade");
  RegisterAttributes<Trade>(cls, kTradeAttrs);
  RegisterLen(cls);
  cls.def(
      "__getitem__",
      [](const vexa::ContentNode<Trade>& node, const std::string& key) {
        // TradeItem returns raw bytes, which Utf8Text turns into the Python text returned.
        return Utf8Text(TradeItem(node, key));
      },
      py::arg());
  RegisterRepr(cls, Slot::kSnap);
}

// Account and Position print their latest record in repr, while Order and Trade print their snap.
void BindAccount(py::module_& module) {
  ViewClass<Account> cls(module, "Account");
  RegisterAttributes<Account>(cls, kAccountAttrs);
  RegisterLen(cls);
  RegisterRepr(cls, Slot::kLatest);
}

void BindPosition(py::module_& module) {
  ViewClass<Position> cls(module, "Position");
  RegisterAttributes<Position>(cls, kPositionAttrs);
  RegisterLen(cls);
  RegisterRepr(cls, Slot::kLatest);
}

}  // namespace Lumak2
