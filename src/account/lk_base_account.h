// The abstract base of every account class. An account is handed the one core
// engine at login, turns the engine's asynchronous commands into blocking
// calls, answers account, position, order and trade queries per trading unit
// from live store views, inserts and cancels orders, and prints the counter's
// notices and the status lines of its orders.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/store_access.h"
#include "account/trading_unit.h"

namespace vexa::extension {
class DataMonitor;
}  // namespace vexa::extension

namespace Lumak2 {

class LkAuth;

using NotifyFunction = std::function<void(const std::string&)>;
// A notice of an event at `at` (ns since the epoch); 0: now.
using TimedNotifyFunction = std::function<void(const std::string&, int64_t at)>;

// The kind of an account: which counter serves it.
enum class AccountType : int {
  kUnset = -1,
  kLocalSimulator = 0,
  kRizo = 1,
  kRelay = 2,
  kCtp = 3,
  kCtpMini = 4,
  kCtpSpot = 5,
  kRohon = 6,
  kJees = 7,
  kXOne = 8,
  kX1 = 9,
  kUFX = 10,
  kFemas = 11,
  kFemas2 = 12,
  kDstar = 13,
  kTap = 14,
  kXuntou = 15,
  kDtp = 16,
  kYida = 17,
  kRizoStock = 18,
};

template <typename R>
using RecordMap = vexa::NodeMap<R>;

class LkBaseAccount {
 public:
  LkBaseAccount();
  LkBaseAccount(const LkBaseAccount&) = delete;
  LkBaseAccount& operator=(const LkBaseAccount&) = delete;
  virtual ~LkBaseAccount();

  virtual void SetAuth(std::shared_ptr<LkAuth> auth);
  // Prints that the trading connection is up and forwards every later notice
  // record of this account, at the time of its event.
  virtual void SubscribeNotice(TimedNotifyFunction notify);
  virtual void Login() = 0;
  virtual void EnableBacktestMode() {}
  // Submits the command, waits for it and returns the order's live record
  // node (empty when the command succeeded and the store has no record yet).
  virtual std::shared_ptr<vexa::ContentNode<vexa::future::Order>> InsertOrder(
      std::shared_ptr<vexa::future::InsertOrder> command, NotifyFunction notify);
  // Submits a cancellation and returns at once; the order record shows the
  // outcome.
  virtual void CancelOrder(const std::string& order_id, NotifyFunction notify);
  virtual std::string GetAccountName();

  // Hands over the engine, its store and the web console's monitor (may be
  // empty). May be called again; it then replaces the three. A new engine
  // drops every cached view, so nothing of the old engine's store shows; the
  // dropped views stay alive, frozen, for maps that Python still holds.
  void SetApi(std::shared_ptr<vexa::LkApi> api,
              std::shared_ptr<vexa::extension::DataMonitor> monitor);

  // "<account key>|<unit>": the key of an account's per-unit views.
  static std::string UnitKey(const std::string& account_key, int unit);

  void EnableTradingUnit(int unit);
  bool IsEnableTradeUnit() const;
  // The trading unit a request works on: the given unit 1 to 99, or for 0 the
  // default unit (0 while trading units are off).
  int GetCurrentUnitID(int unit) const;

  // Per-unit queries: live maps and nodes from views cached per account,
  // unit and kind. GetPosition answers the store's position of the symbol
  // (kept in the store as an empty record when there is none); for a symbol
  // that names no instrument, a detached empty position that the store and
  // the maps never see.
  RecordMap<vexa::future::Order>& GetOrders(int unit);
  RecordMap<vexa::future::Trade>& GetTrades(int unit);
  RecordMap<vexa::future::Position>& GetPositions(int unit);
  std::shared_ptr<vexa::ContentNode<vexa::future::Position>> GetPosition(const std::string& symbol,
                                                                         int unit);
  std::shared_ptr<vexa::ContentNode<vexa::future::Account>> GetAccount(int unit);
  std::shared_ptr<vexa::future::Position> GeneratePosition(const std::string& symbol, int unit);

  // Direct lookups; an empty node when the store holds no such record of
  // this account.
  std::shared_ptr<vexa::ContentNode<vexa::future::Order>> GetOrder(const std::string& order_id);
  std::shared_ptr<vexa::ContentNode<vexa::future::Trade>> GetTrade(const std::string& trade_id);
  std::shared_ptr<vexa::ContentNode<vexa::security::Account>> GetStockAccount();
  std::shared_ptr<vexa::ContentNode<vexa::security::Order>> GetStockOrder(
      const std::string& order_id);
  std::shared_ptr<vexa::ContentNode<vexa::security::Position>> GetStockPosition(
      const std::string& symbol);
  std::shared_ptr<vexa::ContentNode<vexa::security::Trade>> GetStockTrade(
      const std::string& trade_id);

  // The securities records of this account, as live maps by record key.
  RecordMap<vexa::security::Order>& GetStockOrders();
  RecordMap<vexa::security::Trade>& GetStockTrades();
  RecordMap<vexa::security::Position>& GetStockPositions();

  std::shared_ptr<vexa::ContentNode<vexa::security::Order>> InsertStockOrder(
      std::shared_ptr<vexa::security::InsertOrder> command, NotifyFunction notify);
  void CancelStockOrder(const std::string& order_id, NotifyFunction notify);

  // Prints one line whenever an order of this account changes its status or
  // its unfilled volume: its futures orders, and the securities orders of a
  // securities simulation account. Without `notify` (notices not printed)
  // it only keeps the view of alive orders.
  void TrackOrderStatus(NotifyFunction notify);

  // The views that change tests read: the cached view under `key`, or null
  // when the cache has none (the lookup adds no entry). Keys as the caches
  // keep them: the account record key; the account key, "|" and the unit.
  const vexa::NodeDbView<vexa::future::Account>* FindAccountView(const std::string& key) const {
    return FindCached(m_account_views, key);
  }
  const vexa::NodeDbView<vexa::future::Position>* FindPositionView(const std::string& key) const {
    return FindCached(m_position_views, key);
  }
  const vexa::NodeDbView<vexa::future::Trade>* FindTradeView(const std::string& key) const {
    return FindCached(m_trade_views, key);
  }
  // True when the position record under `record_key` changed in the latest
  // update (watched from the first GetPosition of the account on).
  bool PositionChanged(std::string_view record_key) const;
  // The shared view of every futures order of every account, set at login.
  const vexa::NodeDbView<vexa::future::Order>* GetOrderTrackingView() const {
    return m_alive_order_view.get();
  }

  AccountType GetAccountType() const { return m_account_type; }
  // The futures login request the account sends at login (null for an
  // account without one).
  const std::shared_ptr<vexa::future::ReqLogin>& GetLoginRequest() const { return m_req_login; }
  // The securities login request of an account that logs in with one (null
  // before its login and for every other account).
  const std::shared_ptr<vexa::security::ReqLogin>& GetStockLoginRequest() const {
    return m_stock_req_login;
  }
  // The user-name field of the account's login request: the futures one, or
  // the securities one of an account that logs in with that alone; empty
  // while the account has neither.
  std::string GetLoginUserName() const;
  // The broker id the futures login names (the relay's for a relay login);
  // empty for an account without a broker. An account is its broker and
  // user name together.
  std::string GetBrokerId() const;
  const std::string& GetAccountKey() const { return m_account_key; }
  double GetInitBalance() const { return m_init_balance; }
  const std::shared_ptr<TradingUnit>& GetTradingUnit() const { return m_trading_unit; }
  // The process-wide number of this account object: subscriber id of its
  // view callbacks and part of its failed-order ids.
  const std::string& GetAccountNumber() const { return m_account_number; }

 protected:
  // True when the store's first reader holds this account's futures login
  // record with both readiness flags set in its snapshot.
  bool IsFutureLoginReady() const;
  // Logs the futures login request in and waits until the account is ready.
  void LoginFuture();
  // The order id of the next locally made failed order of this account.
  std::string NextFailedOrderId() const;
  // Raises std::runtime_error when the account has no engine yet.
  void RequireApi() const;

  AccountType m_account_type = AccountType::kUnset;
  std::string m_account_key;
  double m_init_balance = 0.0;
  std::shared_ptr<vexa::LkApi> m_api;
  std::shared_ptr<vexa::NodeDb> m_node_db;
  std::shared_ptr<LkAuth> m_auth;
  std::shared_ptr<vexa::extension::DataMonitor> m_data_monitor;
  std::shared_ptr<vexa::NodeDbView<vexa::future::Notice>> m_notice_view;
  std::shared_ptr<vexa::NodeDbView<vexa::future::Order>> m_alive_order_view;
  // This account's securities orders, whose changes print status lines.
  std::shared_ptr<vexa::NodeDbView<vexa::security::Order>> m_stock_order_status_view;
  std::map<std::string, std::shared_ptr<vexa::NodeDbView<vexa::future::Account>>> m_account_views;
  std::map<std::string, std::shared_ptr<vexa::NodeDbView<vexa::future::Order>>> m_order_views;
  std::map<std::string, std::shared_ptr<vexa::NodeDbView<vexa::future::Trade>>> m_trade_views;
  std::map<std::string, std::shared_ptr<vexa::NodeDbView<vexa::future::Position>>> m_position_views;
  // Every position of this account, whatever its unit: the change test of
  // the positions that GetPosition hands out.
  std::shared_ptr<vexa::NodeDbView<vexa::future::Position>> m_watched_position_view;
  // One view each over the whole account (keyed by account key).
  std::shared_ptr<vexa::NodeDbView<vexa::security::Order>> m_stock_order_view;
  std::shared_ptr<vexa::NodeDbView<vexa::security::Trade>> m_stock_trade_view;
  std::shared_ptr<vexa::NodeDbView<vexa::security::Position>> m_stock_position_view;
  std::shared_ptr<vexa::future::ReqLogin> m_req_login;
  std::shared_ptr<vexa::security::ReqLogin> m_stock_req_login;
  std::shared_ptr<TradingUnit> m_trading_unit;

 private:
  // Moves every cached view into m_retired_views (SetApi with a new engine).
  void RetireViews();

  template <typename R>
  static const vexa::NodeDbView<R>* FindCached(
      const std::map<std::string, std::shared_ptr<vexa::NodeDbView<R>>>& cache,
      const std::string& key) {
    auto it = cache.find(key);
    return it == cache.end() ? nullptr : it->second.get();
  }

  const std::string m_account_number;
  // Views of engines this account no longer uses, kept for the maps that
  // Python may still hold (each map refers to its view's own map).
  std::vector<std::shared_ptr<void>> m_retired_views;
};

}  // namespace Lumak2
