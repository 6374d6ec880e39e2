/*
 * Resolves the trading unit of each request, then answers queries from filtered views of the
 * engine's record store. The views are cached per account key and unit, so repeated calls return
 * the same live map. Blocking calls run a command through the engine until it finishes. A failed
 * order that never reached the store is written into it as a finished record under a locally made
 * id, so the caller still gets a node for it. SetApi must come before any query or order call,
 * since each of these first passes RequireApi; a new engine retires every cached view. Notices and
 * order status changes reach the caller through view update callbacks registered under the account
 * number.
 */
#include "account/lk_base_account.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "account/account_messages.h"
#include "common/order_status_names.h"
#include "common/security_names.h"
#include "common/user_text.h"
#include "vexa/engine/data_monitor.h"
#include "vexa/engine/engine_wait.h"
#include "vexa/records/field_mapping.h"
#include "vexa/records/order_request.h"
#include "vexa/store/reuse_view_key.h"

namespace Lumak2 {
namespace {

// GetCurrentUnitID raises these three errors: a unit outside 0 to 99, a unit asked of a local
// simulation login, and a unit while trading units are off.
constexpr const char* kUnitRangeError = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
constexpr const char* kSimUnitError = "本地模拟账户 LkSim 暂不支持交易单元功能.";
constexpr const char* kUnitOffError = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";

// Numbers of account objects and of locally made failed orders, unique in the
// process: a failed order never takes the place of an earlier one.
std::atomic<int64_t> g_account_numbers{0};
// Pre-incremented in NextFailedOrderId, so the first failed order of the process gets the number
// 1, whichever account makes it.
std::atomic<int64_t> g_failed_orders{0};

// "%f" prints six decimals, so a price of 3905.2 becomes "3905.200000"; the text goes through a
// 64-byte buffer.
std::string FormatDouble(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// True when an order's unfilled volume and status are those of its previous
// snapshot: a change that is no news to the trader.
template <typename O>
bool SameProgress(const std::shared_ptr<const O>& prev, const O& latest) {
  // A missing previous snapshot never counts as the same progress, so the first update of an order
  // passes the test.
  return prev && prev->volume_left == latest.volume_left && prev->status == latest.status;
}

// The message part of an order line: present when the record of the step
// (`snap`) carries a message, and then the message as applied (`latest`),
// which goes with the status the line shows.
std::string MessagePart(const std::string& snap_message, const std::string& latest_message) {
  // The label is present only when the step's own record carries a message. With a step message
  // "x" and an applied message "y", the part is the label followed by "y".
  return snap_message.empty() ? std::string() : ", 信息:" + latest_message;
}

// The status line of a securities order, in the form of a futures order's
// line without the offset, which securities orders do not have: the order's
// own fields as of this step, the status and message as applied.
std::string StockOrderLine(const std::string& key, const vexa::security::Order& snap,
                           const vexa::security::Order& latest) {
  std::string line = "通知: 账户 " + key;
  line += ", 订单号:" + snap.order_id;
  line += ", 合约代码:" + snap.Symbol();
  line += ", 方向:" + std::string(SecurityDirectionName(snap.direction));
  line += ", 委托数量:" + std::to_string(snap.volume_orign);
  line += ", 未成交数量:" + std::to_string(snap.volume_left);
  line += ", 价格:" + FormatDouble("%f", snap.limit_price);
  line += ", 状态:" + std::string(OrderStatusText(latest.status));
  line += MessagePart(snap.status_msg, latest.status_msg);
  return line;
}

}  // namespace

// Each object takes the next process-wide number ("1" for the first account made) and owns its own
// TradingUnit object from the start.
LkBaseAccount::LkBaseAccount()
    : m_trading_unit(std::make_shared<TradingUnit>()),
      m_account_number(std::to_string(++g_account_numbers)) {}

LkBaseAccount::~LkBaseAccount() = default;

void LkBaseAccount::SetAuth(std::shared_ptr<LkAuth> auth) {
  m_auth = std::move(auth);
}

std::string LkBaseAccount::GetAccountName() {
  return m_account_key;
}

std::string LkBaseAccount::GetLoginUserName() const {
  if (m_req_login) return m_req_login->user_name;
  if (m_stock_req_login) return m_stock_req_login->user_name;
  return {};
}

std::string LkBaseAccount::GetBrokerId() const {
  if (!m_req_login) return {};
  return m_req_login->backend == vexa::future::kBackendRelay ? m_req_login->relay_broker_id
                                                             : m_req_login->broker_id;
}

void LkBaseAccount::SetApi(std::shared_ptr<vexa::LkApi> api,
                           std::shared_ptr<vexa::extension::DataMonitor> monitor) {
  // The account holds its engine, so a new engine never reuses the address
  // of the one held.
  if (api != m_api) RetireViews();
  // A null engine leaves no store, so RequireApi keeps raising until a real engine is set.
  m_node_db = api ? api->GetDataStore() : nullptr;
  m_api = std::move(api);
  m_data_monitor = std::move(monitor);
}

void LkBaseAccount::RetireViews() {
  // Moves a live view into m_retired_views as shared_ptr<void>, which keeps it alive whatever its
  // record type; an empty slot adds nothing.
  auto retire = [this](auto& view) {
    if (view) m_retired_views.push_back(std::move(view));
    view.reset();
  };
  // Clearing the map after moving its views out makes the next query build a fresh view on the new
  // store instead of returning a frozen one.
  auto retire_all = [&retire](auto& cache) {
    for (auto& [key, view] : cache) retire(view);
    cache.clear();
  };
  retire_all(m_account_views);
  retire_all(m_order_views);
  retire_all(m_trade_views);
  retire_all(m_position_views);
  retire(m_watched_position_view);
  retire(m_stock_order_view);
  retire(m_stock_trade_view);
  retire(m_stock_position_view);
  // Handed to no one: their callbacks served the old engine only.
  m_notice_view.reset();
  m_alive_order_view.reset();
  m_stock_order_status_view.reset();
}

// An account key "a" and unit 3 give "a|3"; unit 0 gives "a|0".
std::string LkBaseAccount::UnitKey(const std::string& account_key, int unit) {
  return account_key + "|" + std::to_string(unit);
}

void LkBaseAccount::EnableTradingUnit(int unit) {
  // A zero unit leaves the trading unit state as it is.
  if (unit != 0) m_trading_unit->EnableTradingUnit(unit);
}

bool LkBaseAccount::IsEnableTradeUnit() const {
  return m_trading_unit->IsEnable();
}

// The checks run in this order: range, then 0, then the simulation backend, then the enabled flag.
// So unit 5 on a local simulation login raises the simulation error even with units on, while unit
// 0 on the same login returns the default unit.
int LkBaseAccount::GetCurrentUnitID(int unit) const {
  if (unit < 0 || unit > 99) throw std::invalid_argument(kUnitRangeError);
  if (unit == 0) return m_trading_unit->GetDefaultUnitID();
  if (m_req_login && m_req_login->backend == vexa::future::kBackendLocalSim) {
    throw std::invalid_argument(kSimUnitError);
  }
  if (!m_trading_unit->IsEnable()) throw std::invalid_argument(kUnitOffError);
  return unit;
}

void LkBaseAccount::RequireApi() const {
  // Both are needed: queries read the store, and commands go through the engine.
  if (!m_api || !m_node_db) throw std::runtime_error("LkApi 实例未正确初始化.");
}

bool LkBaseAccount::IsFutureLoginReady() const {
  // Dereferences m_node_db directly, so it runs after RequireApi, as it does inside LoginFuture.
  const auto node = FindNode<vexa::future::LoginContent>(*m_node_db, m_account_key);
  return node && node->snap && node->snap->logged_in && node->snap->data_ready;
}

void LkBaseAccount::LoginFuture() {
  RequireApi();
  // Blocks until the engine has finished the request; the error code is read only afterwards.
  vexa::RunUntilFinished(m_api, m_req_login);
  if (m_req_login->error_code != 0) {
    throw std::runtime_error(std::string(kLoginFailedPrefix) + m_req_login->error_text);
  }
  // A successful login reply is not enough for queries: this waits until IsFutureLoginReady sees
  // both flags set, with 60 as the wait's bound.
  vexa::RunUntilReady(
      m_api, [this] { return IsFutureLoginReady(); }, 60);
}

std::string LkBaseAccount::NextFailedOrderId() const {
  // Account number 2 making the process's 7th failed order gets "lumak2|2|7". The counter is
  // shared by all accounts, so one account's ids need not be consecutive.
  return "lumak2|" + m_account_number + "|" + std::to_string(++g_failed_orders);
}

// ---- Queries ----------------------------------------------------------------

RecordMap<vexa::future::Order>& LkBaseAccount::GetOrders(int unit) {
  // The unit is resolved before RequireApi, so a bad unit raises its own error even when no engine
  // is set.
  const int resolved = GetCurrentUnitID(unit);
  RequireApi();
  // The first call for a unit inserts an empty entry and builds the view once. The returned map
  // belongs to that view and stays valid after SetApi retires it.
  auto& view = m_order_views[UnitKey(m_account_key, resolved)];
  if (!view) {
    view = m_node_db->CreateView<vexa::future::Order>(
        [key = m_account_key, resolved](std::shared_ptr<const vexa::future::Order> order) {
          // A resolved unit of 0 (units off) takes every unit's orders of the account; any other
          // value takes only that unit's. The map is keyed by order id.
          return UserKey(*order) == key && (resolved == 0 || order->unit_id == resolved);
        },
        [](std::shared_ptr<const vexa::future::Order> order) { return order->order_id; });
  }
  return view->GetContents();
}

RecordMap<vexa::future::Trade>& LkBaseAccount::GetTrades(int unit) {
  const int resolved = GetCurrentUnitID(unit);
  RequireApi();
  auto& view = m_trade_views[UnitKey(m_account_key, resolved)];
  if (!view) {
    view = m_node_db->CreateView<vexa::future::Trade>(
        [key = m_account_key, resolved](std::shared_ptr<const vexa::future::Trade> trade) {
          return UserKey(*trade) == key && (resolved == 0 || trade->unit_id == resolved);
        },
        [](std::shared_ptr<const vexa::future::Trade> trade) {
          // Trades are keyed by the exchange's trade id.
          return std::string(trade->exchange_trade_id);
        });
  }
  return view->GetContents();
}

RecordMap<vexa::future::Position>& LkBaseAccount::GetPositions(int unit) {
  const int resolved = GetCurrentUnitID(unit);
  RequireApi();
  auto& view = m_position_views[UnitKey(m_account_key, resolved)];
  if (!view) {
    view = m_node_db->CreateView<vexa::future::Position>(
        [key = m_account_key, resolved](std::shared_ptr<const vexa::future::Position> position) {
          // Unlike orders and trades, positions must match the unit exactly, even 0; the map is
          // keyed by symbol.
          return position->unit_id == resolved && UserKey(*position) == key;
        },
        [](std::shared_ptr<const vexa::future::Position> position) { return position->Symbol(); });
  }
  return view->GetContents();
}

std::shared_ptr<vexa::ContentNode<vexa::future::Position>> LkBaseAccount::GetPosition(
    const std::string& symbol, int unit) {
  const int resolved = GetCurrentUnitID(unit);
  RequireApi();
  RequireNoNul(symbol);
  // Built on the first GetPosition of the account, over all its units; PositionChanged reads its
  // changes.
  if (!m_watched_position_view) {
    m_watched_position_view = m_node_db->CreateView<vexa::future::Position>(
        [key = m_account_key](std::shared_ptr<const vexa::future::Position> position) {
          return UserKey(*position) == key;
        },
        nullptr);
  }
  // One lookup by record key: the cost of a call does not grow with the
  // number of positions asked for before.
  const std::string record_key =
      vexa::future::PositionBase::MakeKey(m_account_key, resolved, symbol);
  auto node = FindNode<vexa::future::Position>(*m_node_db, record_key);
  // A stored position that already has content is returned as it is.
  if (node && node->latest) return node;
  // Otherwise an empty position is built. Without an instrument in the store for the symbol, it is
  // handed out detached, with one record as both latest and snap, so later calls build it again.
  auto position = GeneratePosition(symbol, resolved);
  if (!position->instrument) {
    auto detached = std::make_shared<vexa::ContentNode<vexa::future::Position>>(record_key);
    detached->latest = detached->snap = std::move(position);
    return detached;
  }
  // With an instrument, the empty position goes into the store, so the next call for the symbol
  // finds it there.
  return m_node_db->ReplaceRecord(std::move(position));
}

bool LkBaseAccount::PositionChanged(std::string_view record_key) const {
  if (!m_watched_position_view) return false;
  // Scans only the changes of the latest update, in the order they were added; cost grows with the
  // number of changed positions.
  for (const auto& node : m_watched_position_view->GetImpl()->LatestChanges().InAddedOrder()) {
    if (node->key == record_key) return true;
  }
  return false;
}

std::shared_ptr<vexa::ContentNode<vexa::future::Account>> LkBaseAccount::GetAccount(int unit) {
  const int resolved = GetCurrentUnitID(unit);
  RequireApi();
  // The account view cache is keyed by this record key, not by UnitKey; the currency is always
  // "CNY".
  const std::string record_key = vexa::future::AccountBase::MakeKey(m_account_key, resolved, "CNY");
  auto& view = m_account_views[record_key];
  if (!view) {
    view = m_node_db->CreateView<vexa::future::Account>(
        [key = m_account_key, resolved](std::shared_ptr<const vexa::future::Account> account) {
          // Takes the account records of exactly the resolved unit.
          return UserKey(*account) == key && account->unit_id == resolved;
        },
        nullptr);
  }
  const auto& contents = view->GetContents();
  auto it = contents.find(record_key);
  if (it != contents.end()) return it->second;
  // When the view holds no record of the unit, an empty CNY account of that unit is stored and its
  // new node returned.
  auto account = std::make_shared<vexa::future::Account>();
  SetIdentity(*account, m_account_key);
  account->currency = "CNY";
  account->unit_id = resolved;
  return m_node_db->ReplaceRecord(std::move(account));
}

std::shared_ptr<vexa::future::Position> LkBaseAccount::GeneratePosition(const std::string& symbol,
                                                                        int unit) {
  auto position = std::make_shared<vexa::future::Position>();
  SetIdentity(*position, m_account_key);
  position->unit_id = unit;
  // The symbol is split into exchange and instrument ids, while the instrument is looked up in the
  // store under the full symbol.
  const auto [exchange_id, instrument_id] = vexa::SplitSymbol(symbol);
  position->exchange_id = exchange_id;
  position->instrument_id = instrument_id;
  // Checked here because GeneratePosition is public and does not call RequireApi.
  if (m_node_db) {
    if (auto instrument = FindNode<vexa::md::Instrument>(*m_node_db, symbol)) {
      position->instrument = std::move(instrument);
    }
  }
  return position;
}

std::shared_ptr<vexa::ContentNode<vexa::future::Order>> LkBaseAccount::GetOrder(
    const std::string& order_id) {
  RequireApi();
  return FindNode<vexa::future::Order>(*m_node_db,
                                       vexa::future::OrderBase::MakeKey(m_account_key, order_id));
}

std::shared_ptr<vexa::ContentNode<vexa::future::Trade>> LkBaseAccount::GetTrade(
    const std::string& trade_id) {
  RequireApi();
  return FindNode<vexa::future::Trade>(*m_node_db,
                                       vexa::future::TradeBase::MakeKey(m_account_key, trade_id));
}

std::shared_ptr<vexa::ContentNode<vexa::security::Account>> LkBaseAccount::GetStockAccount() {
  RequireApi();
  // The securities account record key is the account key followed by "|CNY".
  return FindNode<vexa::security::Account>(*m_node_db, m_account_key + "|CNY");
}

std::shared_ptr<vexa::ContentNode<vexa::security::Order>> LkBaseAccount::GetStockOrder(
    const std::string& order_id) {
  RequireApi();
  return FindNode<vexa::security::Order>(*m_node_db, m_account_key + "|" + order_id);
}

std::shared_ptr<vexa::ContentNode<vexa::security::Position>> LkBaseAccount::GetStockPosition(
    const std::string& symbol) {
  RequireApi();
  return FindNode<vexa::security::Position>(*m_node_db, m_account_key + "|" + symbol);
}

std::shared_ptr<vexa::ContentNode<vexa::security::Trade>> LkBaseAccount::GetStockTrade(
    const std::string& trade_id) {
  RequireApi();
  auto node = FindNode<vexa::security::Trade>(*m_node_db, trade_id);
  // Trades are filed under their bare id; only this account's are answered.
  if (!node || !node->latest || UserKey(*node->latest) != m_account_key) return nullptr;
  return node;
}

template <typename R>
static RecordMap<R>& AccountView(vexa::NodeDb& db, const std::string& account_key,
                                 std::shared_ptr<vexa::NodeDbView<R>>& view) {
  // One view per account and record type, built on first use and without a key function.
  if (!view) {
    view = db.CreateView<R>(
        [account_key](std::shared_ptr<const R> record) { return UserKey(*record) == account_key; },
        nullptr);
  }
  return view->GetContents();
}

RecordMap<vexa::security::Order>& LkBaseAccount::GetStockOrders() {
  RequireApi();
  return AccountView(*m_node_db, m_account_key, m_stock_order_view);
}

RecordMap<vexa::security::Trade>& LkBaseAccount::GetStockTrades() {
  RequireApi();
  return AccountView(*m_node_db, m_account_key, m_stock_trade_view);
}

RecordMap<vexa::security::Position>& LkBaseAccount::GetStockPositions() {
  RequireApi();
  return AccountView(*m_node_db, m_account_key, m_stock_position_view);
}

// ---- Orders -----------------------------------------------------------------

std::shared_ptr<vexa::ContentNode<vexa::future::Order>> LkBaseAccount::InsertOrder(
    std::shared_ptr<vexa::future::InsertOrder> command, NotifyFunction notify) {
  RequireApi();
  // A unit's order that its book refuses never reaches the counter.
  std::string refusal;
  // Without a trading unit service, no refusal check is made.
  if (const auto* units = m_api->GetTradingUnitService()) refusal = units->RefuseOrder(*command);
  if (refusal.empty()) {
    vexa::RunUntilFinished(m_api, command);
  } else {
    // A refused command is marked rejected and never submitted, so the code below treats it like
    // any failed command.
    command->error_code = vexa::kCommandRejected;
    command->error_text = std::move(refusal);
  }
  const std::string order_id = command->order_id;
  auto node = FindNode<vexa::future::Order>(
      *m_node_db, vexa::future::OrderBase::MakeKey(m_account_key, order_id));
  // Three outcomes. On success the order is registered and the node returned, which may be empty.
  // On failure with a stored order the user is told, then the order is registered and returned. On
  // failure without one, a finished order is made locally and no notice is sent.
  if (command->error_code != 0) {
    if (node) {
      notify("通知: 账户:" + m_account_key + " 下单失败, 委托单编号:" + order_id + ", " +
             command->error_text);
    } else {
      // The order never reached the store: a finished order tells the user.
      auto order = std::make_shared<vexa::future::Order>(
          vexa::records::RefusedOrder<vexa::future::Order>(*command, command->error_text));
      SetIdentity(*order, m_account_key);
      // The failed order gets its own id from NextFailedOrderId, not the command's order id.
      order->order_id = NextFailedOrderId();
      if (m_data_monitor) m_data_monitor->RegisterOrder(order->order_id, m_account_key);
      return m_node_db->ReplaceRecord(std::move(order));
    }
  }
  // The web console's monitor, when set, learns which account the order belongs to.
  if (m_data_monitor) m_data_monitor->RegisterOrder(order_id, m_account_key);
  return node;
}

void LkBaseAccount::CancelOrder(const std::string& order_id, NotifyFunction /*notify*/) {
  RequireApi();
  auto command = std::make_shared<vexa::future::CancelOrder>(m_account_key);
  command->order_id = order_id;
  // Submits without waiting, so no cancellation error reaches the caller here; notify is not used.
  m_api->SubmitCommand(command);
}

std::shared_ptr<vexa::ContentNode<vexa::security::Order>> LkBaseAccount::InsertStockOrder(
    std::shared_ptr<vexa::security::InsertOrder> command, NotifyFunction notify) {
  RequireApi();
  vexa::RunUntilFinished(m_api, command);
  auto node = FindNode<vexa::security::Order>(
      *m_node_db, vexa::security::Order::MakeKey(m_account_key, command->order_id));
  // A stored order, or a successful command, is returned as it is; only a failure that left no
  // record builds a local order.
  if (node || command->error_code == 0) return node;
  auto order = std::make_shared<vexa::security::Order>();
  SetIdentity(*order, m_account_key);
  order->exchange_id = command->exchange_id;
  order->instrument_id = command->instrument_id;
  order->order_id = NextFailedOrderId();
  // The order is finished at once, with nothing filled: a volume of 100 gives an ordered and an
  // unfilled volume of 100 each.
  order->status = vexa::security::OrderStatus::kFinished;
  order->direction = command->direction;
  order->price_type = command->price_type;
  order->limit_price = command->limit_price;
  order->volume_orign = command->volume;
  order->volume_left = command->volume;
  order->status_msg = command->error_text;
  notify("通知: 下单失败, 委托单ID:" + order->order_id + ", " + command->error_text);
  return m_node_db->ReplaceRecord(std::move(order));
}

void LkBaseAccount::CancelStockOrder(const std::string& order_id, NotifyFunction notify) {
  RequireApi();
  auto command = std::make_shared<vexa::security::CancelOrder>(m_account_key);
  command->order_id = order_id;
  // Unlike the futures cancel, this waits for the outcome and reports a failure through notify.
  vexa::RunUntilFinished(m_api, command);
  if (command->error_code != 0) {
    notify("通知: 撤单失败, 委托单号:" + order_id + ", " + command->error_text);
  }
}

// ---- Notices ----------------------------------------------------------------

void LkBaseAccount::SubscribeNotice(TimedNotifyFunction notify) {
  RequireApi();
  // Time 0 means now. The line is printed before the notice view exists.
  notify("通知: 账户 " + m_account_key + " 与交易服务器的网络连接已建立.", 0);
  // Only this account's notices, so each notice is printed once, under the
  // account it belongs to.
  m_notice_view = m_node_db->CreateView<vexa::future::Notice>(
      [key = m_account_key](std::shared_ptr<const vexa::future::Notice> notice) {
        return UserKey(*notice) == key;
      },
      nullptr);
  // The account number is the subscriber id of the callback; the flag argument is ignored and
  // nodes without content are skipped.
  m_notice_view->AddUpdateCallback(
      m_account_number, [key = m_account_key, notify](
                            std::shared_ptr<vexa::ContentNode<vexa::future::Notice>> node, bool) {
        if (!node->latest) return;
        notify("通知: 账户 " + key + " " + node->latest->content, node->latest->datetime);
      });
}

void LkBaseAccount::TrackOrderStatus(NotifyFunction notify) {
  RequireApi();
  // The alive-order view is shared through the store's first reader, so it holds every account's
  // orders; the callback filters by account key.
  m_alive_order_view =
      FirstReader(*m_node_db)
          .CreateView<vexa::future::Order>(vexa::ReuseViewKey::kAliveOrder, true, nullptr);
  // Without notify only the view is kept, for GetOrderTrackingView.
  if (!notify) return;
  m_alive_order_view->AddUpdateCallback(
      m_account_number, [type = m_account_type, key = m_account_key, notify](
                            std::shared_ptr<vexa::ContentNode<vexa::future::Order>> node, bool) {
        // Relay accounts print no status lines.
        if (type == AccountType::kRelay) return;
        const auto latest = node->latest;
        if (!latest || UserKey(*latest) != key) return;
        // A change that leaves unfilled volume and status alone prints nothing, for example a
        // message update on its own.
        if (SameProgress(node->prev_snap, *latest)) return;
        // The order's own fields as of this step; the status as applied.
        const auto snap = node->snap ? node->snap : latest;
        std::string line = "通知: 账户 " + key;
        line += ", 订单号:" + std::string(snap->order_id);
        line += ", 合约代码:" + snap->Symbol();
        line += ", 开平:" + std::string(EnumName(g_offset_mapping, snap->offset));
        line += ", 方向:" + std::string(EnumName(g_direction_mapping, snap->direction));
        line += ", 委托数量:" + std::to_string(snap->volume_orign);
        line += ", 未成交数量:" + std::to_string(snap->volume_left);
        line += ", 价格:" + FormatDouble("%f", snap->limit_price);
        line += ", 状态:" + std::string(EnumName(g_order_status, latest->status));
        line += MessagePart(snap->last_msg, latest->last_msg);
        notify(line);
      });
  // Only accounts of type kRizoStock also print securities order lines.
  if (m_account_type != AccountType::kRizoStock) return;
  m_stock_order_status_view = m_node_db->CreateView<vexa::security::Order>(
      [key = m_account_key](std::shared_ptr<const vexa::security::Order> order) {
        return UserKey(*order) == key;
      },
      nullptr);
  m_stock_order_status_view->AddUpdateCallback(
      m_account_number, [key = m_account_key, notify](
                            std::shared_ptr<vexa::ContentNode<vexa::security::Order>> node, bool) {
        const auto latest = node->latest;
        // The same tests as for futures orders, but without the relay check; the account filter is
        // in the view itself.
        if (!latest || SameProgress(node->prev_snap, *latest)) return;
        notify(StockOrderLine(key, node->snap ? *node->snap : *latest, *latest));
      });
}

}  // namespace Lumak2
