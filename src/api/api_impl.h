// The API object behind the Python class LkApi. Its set-up chain builds the
// log, the login, the accounts and the process's engine, logs the accounts
// in and subscribes instrument information; its run loop (wait_update)
// advances the engine; its requests turn symbols into live quote nodes.
//
// Every operation runs on the Python thread. The interpreter lock is
// released only inside engine steps, through the engine's wait hooks; the
// calls that submit commands or step the engine hold the engine turn
// (api/engine_turn.h), so only one thread drives the engine at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_args.h"
#include "api/option_filter.h"
#include "api/quote_change_view.h"
#include "api/record_change.h"
#include "api/series_wrapper.h"
#include "api/subscribed_instrument.h"
#include "vexa/commands/request_id.h"
#include "vexa/engine/lkapi_options.h"
#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/records/security.h"
#include "vexa/store/content_node.h"
#include "vexa/store/node_db_view.h"

namespace vexa {
class LkApi;
class UserCommand;
namespace extension {
class DataMonitor;
class MarketMakerStrategy;
class TargetPosAgent;
}  // namespace extension
namespace md {
struct SubscribeQuote;
}  // namespace md
}  // namespace vexa

// The trading-status feed (task/trading_status_worker.h).
class TradingStatusWorker;
struct TradingStatus;

namespace Lumak2 {
namespace web {
class WebGui;
}

class GuiDailyHistory;
class LkAuth;
class LkBaseAccount;

// The text of every LkApi method called on a closed object.
inline constexpr const char* kNotReadyText = "LkApi 实例未正确初始化.";
// The text of an account request on an API object without accounts.
inline constexpr const char* kNoAccountText = "LkApi 实例中没有交易账户.";
// The text of a call refused because another thread drives the engine.
inline constexpr const char* kEngineBusyText =
    "LkApi 实例正在其他线程中运行 (如 wait_update), 请在同一线程中调用 wait_update 与下单等接口.";

class LkPythonApi : public std::enable_shared_from_this<LkPythonApi> {
 public:
  using InstrumentNode = std::shared_ptr<vexa::ContentNode<vexa::md::Instrument>>;
  using OrderNode = std::shared_ptr<vexa::ContentNode<vexa::future::Order>>;
  using TradeNode = std::shared_ptr<vexa::ContentNode<vexa::future::Trade>>;
  using AccountNode = std::shared_ptr<vexa::ContentNode<vexa::future::Account>>;
  using PositionNode = std::shared_ptr<vexa::ContentNode<vexa::future::Position>>;
  using StockOrderNode = std::shared_ptr<vexa::ContentNode<vexa::security::Order>>;
  using StockTradeNode = std::shared_ptr<vexa::ContentNode<vexa::security::Trade>>;
  using StockAccountNode = std::shared_ptr<vexa::ContentNode<vexa::security::Account>>;
  using StockPositionNode = std::shared_ptr<vexa::ContentNode<vexa::security::Position>>;

  // Builds the object and runs its set-up chain. Any failure of the chain
  // (the argument readers' included) closes the object and leaves as it was
  // raised; the binding reports it as the set-up's failure. Notices print
  // through `args.print_notice` unless `disable_print`.
  static std::shared_ptr<LkPythonApi> Create(const SetupArgs& args, bool disable_print,
                                             const std::string& md_url, int srandom,
                                             int64_t mock_date_time);

  LkPythonApi(const LkPythonApi&) = delete;
  LkPythonApi& operator=(const LkPythonApi&) = delete;
  ~LkPythonApi();

  // Ends this object's use of the engine, the login and (when this object
  // attached it) the log file. Safe to call again.
  void Close();
  // False once closed, or once the engine it shares was closed by another
  // API object.
  bool IsReady() const;

  // wait_update: steps the engine until the store changed (true) or the
  // deadline (seconds since the epoch, 0.0 = none) passed (false).
  bool RunOnce(double deadline);

  InstrumentNode GetQuote(const std::string& symbol);
  std::vector<InstrumentNode> GetQuoteList(const std::vector<std::string>& symbols);

  // The store's node of `symbol`; subscribes the symbol's instrument
  // information first when the store does not know it. Raises
  // std::invalid_argument when it stays unknown.
  InstrumentNode EnsureInsValid(const std::string& symbol);
  // Instrument information by symbol, product, exchange and class;
  // `expired` and `has_night` select by a truth value, empty for either.
  // Raises std::invalid_argument when the command fails.
  bool SubscribleInstrumens(const std::string& symbol, const std::string& product_id,
                            const std::string& exchange_id,
                            std::vector<vexa::md::ProductClass> ins_classes,
                            std::optional<bool> expired, std::optional<bool> has_night);
  // A quote command over every quote symbol recorded so far and `symbols`.
  std::shared_ptr<vexa::md::SubscribeQuote> GetSubscribeQuoteRequest(
      const std::vector<std::string>& symbols);

  // Instrument queries (api_instrument_queries.cpp). Empty texts and
  // empty optionals apply no condition; lists are symbols in byte order.
  // The contract data of `symbols`, in order, as one JSON array.
  std::string QuerySymbolInfo(const std::vector<std::string>& symbols);
  std::vector<std::string> QueryQuotes(const std::string& ins_class, const std::string& exchange_id,
                                       const std::string& product_id, std::optional<bool> expired,
                                       std::optional<bool> has_night);
  // The underlying symbols of the matching continuous main contracts.
  std::vector<std::string> QueryContQuotes(const std::string& exchange_id,
                                           const std::string& product_id,
                                           std::optional<bool> has_night);

  // Option queries (api_option_queries.cpp). Each first subscribes the
  // options of the underlying (raising std::runtime_error when that
  // fails); a year, month or strike of 0 applies no condition.
  void SubscribleOptions(const std::string& underlying_symbol);
  std::vector<std::string> QueryOptions(const std::string& underlying_symbol,
                                        const std::string& option_class, int exercise_year,
                                        int exercise_month, double strike_price,
                                        std::optional<bool> expired, std::optional<bool> has_a);
  LevelLists QueryAllLevelOptions(const std::string& underlying_symbol, double underlying_price,
                                  const std::string& option_class, int exercise_year,
                                  int exercise_month, std::optional<bool> has_a);
  // The unexpired options of a finance underlying whose expiry ranks
  // (0: the nearest) `nearbys` names; ranks beyond the expiries select none.
  LevelLists QueryAllLevelFinanceOptions(const std::string& underlying_symbol,
                                         double underlying_price, const std::string& option_class,
                                         const std::optional<std::vector<int>>& nearbys,
                                         std::optional<bool> has_a);

  // K-line and tick series (api_series.cpp): the cached wrapper of the
  // series window, subscribed with the chart command when it is new. The
  // K-line symbols are exactly one symbol.
  KlineWrapper& GetKlineSerial(const SymbolsArg& symbol, int32_t duration_seconds,
                               int32_t data_length);
  TickWrapper& GetTickSerial(const std::string& symbol, int32_t data_length);
  // The wrapper of the largest length serving a series, or null.
  const KlineWrapper* FindKlineWrapper(const std::string& symbol, int64_t duration_ns) const;
  const TickWrapper* FindTickWrapper(const std::string& symbol) const;

  using KlineViews =
      std::map<std::string,
               std::map<int64_t, std::shared_ptr<vexa::NodeDbView<vexa::md::KlineInfo>>>>;
  using KlineWrappers = std::map<std::string, std::map<int64_t, std::map<int32_t, KlineWrapper>>>;
  using TickViews = std::map<std::string, std::shared_ptr<vexa::NodeDbView<vexa::md::TickInfo>>>;
  using TickWrappers = std::map<std::string, std::map<int32_t, TickWrapper>>;
  const KlineViews& GetKlineViews() const { return kline_views; }
  const KlineWrappers& GetKlineWrappers() const { return kline_wrappers; }
  const TickViews& GetTickViews() const { return tick_views; }
  const TickWrappers& GetTickWrappers() const { return tick_wrappers; }

  // Steps the engine until `ready` holds; raises std::runtime_error after
  // `seconds` of steady-clock time.
  void RunUntilReady(const std::function<bool()>& ready, int seconds);
  // Submits `command` and steps the engine until it is finished.
  void LkSyncRequest(std::shared_ptr<vexa::UserCommand> command);
  // Prints "<time> - <message>" unless printing is disabled; the time is
  // `at` (ns since the epoch), or the clock's now when `at` is 0. A notice
  // of a step in which a backtest's clock waits for rows from the
  // market-data server is printed with the step that shows that step's
  // changes, at its time, as the same backtest embedded prints it.
  void Notify(const std::string& message, int64_t at = 0) const;
  // The same printed at once, held clock or not: the notices of the
  // market-data connection, which the wait may be for.
  void NotifyAtOnce(const std::string& message) const;
  // A callback for the accounts that reaches Notify while this object lives.
  std::function<void(const std::string&)> Notifier();
  // The same for notices that carry the time of their event.
  std::function<void(const std::string&, int64_t)> TimedNotifier();
  // get_trading_status (api_trading_status.cpp): connects the trading-status
  // worker (blocking, with the interpreter lock given up), watches `symbol`
  // and waits at most 60 s for its first status.
  std::shared_ptr<TradingStatus> GetTradingStatus(const std::string& symbol);

  // Order requests (api_orders.cpp). The account a request acts on: the
  // only account whatever `account` is, else the one whose key `account`
  // names. The securities requests act on the first account.
  // The account of a futures request; a securities account is refused.
  std::shared_ptr<LkBaseAccount> GetAccountPtrFromPythonObject(const AccountArg& account);
  // The account an `account` argument names, of whatever kind.
  std::shared_ptr<LkBaseAccount> ResolveAccount(const AccountArg& account) const;
  // The contract of a strategy tool on a futures account (TargetPosTask,
  // LkMarketMaker), which would only be refused at each of its orders: a
  // continuous contract raises as insert_order does, and so does a contract
  // other than a future or an option, with the futures account's refusal.
  void RequireTaskContract(const std::string& symbol, const InstrumentNode& node);
  // `advanced` reads the advanced option's text, empty for None.
  OrderNode InsertOrder(const std::string& symbol, const std::string& direction,
                        const std::string& offset, int volume, const PriceArg& limit_price,
                        const AccountArg& account, const ArgReader<std::string>& advanced,
                        int trading_unit);
  StockOrderNode InsertStockOrder(const std::string& symbol, const std::string& direction,
                                  int volume, const PriceArg& limit_price);
  void CancelOrder(const OrderIdArg& order_id, const AccountArg& account);
  void CancelStockOrder(const OrderIdArg& order_id);

  // Queries (api_queries.cpp): live nodes and the accounts' live maps.
  AccountNode GetAccount(const AccountArg& account, int trading_unit);
  PositionNode GetPosition(const std::string& symbol, const AccountArg& account, int trading_unit);
  vexa::NodeMap<vexa::future::Position>& GetPositions(const AccountArg& account, int trading_unit);
  OrderNode GetOrder(const std::string& order_id, const AccountArg& account, int trading_unit);
  vexa::NodeMap<vexa::future::Order>& GetOrders(const AccountArg& account, int trading_unit);
  TradeNode GetTrade(const std::string& trade_id, const AccountArg& account, int trading_unit);
  vexa::NodeMap<vexa::future::Trade>& GetTrades(const AccountArg& account, int trading_unit);
  StockAccountNode GetStockAccount();
  StockPositionNode GetStockPosition(const std::string& symbol);
  vexa::NodeMap<vexa::security::Position>& GetStockPositions();
  StockOrderNode GetStockOrder(const std::string& order_id);
  vexa::NodeMap<vexa::security::Order>& GetStockOrders();
  StockTradeNode GetStockTrade(const std::string& trade_id);
  vexa::NodeMap<vexa::security::Trade>& GetStockTrades();
  std::vector<double> GetMarginRates(const std::string& symbol, const AccountArg& account);
  std::vector<int> GetTradingUnits();
  void DeleteTradingUnits(const UnitArg& trading_unit);

  // Change tests (api_changes.cpp), of the latest update that applied
  // records. Did the record or record map change? A record whose account
  // key names none of this object's accounts raises UnknownAccountError,
  // worded for `test`.
  bool IsRecordChanging(const RecordRef& record, ChangeTest test) const;
  // The series tests, for the series of the chart record's symbol (and
  // duration, in nanoseconds); `id` is a row id, none for the whole window;
  // `fields` the bar columns compared when the previous newest bar is in
  // question.
  bool IsKlineChanging(const vexa::md::KlineInfo& chart, std::optional<int> id,
                       const BarFieldNames& fields) const;
  bool IsTickChanging(const vexa::md::TickInfo& chart, std::optional<int> id) const;

  std::shared_ptr<vexa::extension::DataMonitor> GetWebConsoleDataMonitor() const;

  // Strategy tools (api_strategy_tasks.cpp). The target-position agent of
  // the account, symbol and trading unit, created on first request; `price`
  // is the price mode, `price_function` empty or the price of an order in
  // that direction. Later requests for the same key get the same agent.
  std::shared_ptr<vexa::extension::TargetPosAgent> AddTargetPosAgent(
      const std::string& symbol, const std::string& price, const std::string& offset_priority,
      int trading_unit, const AccountArg& account,
      std::function<double(const vexa::future::Direction&)> price_function);
  // Enters a market maker into the list the run loop steps (once), with
  // its orders going the account's order path.
  void AddMarketMakerStrategy(std::shared_ptr<vexa::extension::MarketMakerStrategy> strategy);

  const std::shared_ptr<vexa::LkApi>& GetEngine() const { return engine; }
  const std::map<std::string, std::shared_ptr<LkBaseAccount>>& GetAccounts() const {
    return accounts;
  }
  const std::shared_ptr<SubscribeSymbol>& GetSubscriptions() const { return subscriptions; }
  const std::filesystem::path& GetLogDir() const { return log_dir; }
  // Raises std::runtime_error kNotReadyText unless IsReady().
  void RequireReady() const;

 private:
  LkPythonApi(NoticeSink print, bool print_disabled, std::string md_address, int srandom);

  void RunSetupChain(const SetupArgs& args, int64_t mock_date_time);
  void SetupLogger(const ArgReader<std::string>& debug, const ArgReader<HostInfo>& host, int level);
  void SetupAuth(const AuthValue& auth);
  void SetupAccount(const std::vector<std::shared_ptr<LkBaseAccount>>& given);
  // Backtest mode (api_backtest.cpp): only LkSim accounts; the period's
  // service goes into the engine options.
  void SetupBackTest(const BacktestArg& backtest);
  // In a run-loop turn without a change: settles an exhausted trading day,
  // or ends the backtest (reports, Close, BacktestFinished).
  void RunBacktestClock();
  // Settles the trading day the backtest clock has exhausted, if any.
  void SettleExhaustedDay();
  // While the web console holds a backtest: steps `driven` with waits for
  // input (which never move the simulated clock) until it is resumed.
  // Returns whether any of those steps changed the store.
  bool HoldBacktest(const std::shared_ptr<vexa::LkApi>& driven);
  [[noreturn]] void FinishBacktest();
  // Prints the notices held back while the backtest clock waited, at their
  // own time or the clock's now.
  void PrintHeldNotices() const;
  void SetupApi();
  void SubscribeInstrumentsInfo();
  void Login();
  void SetupWebGui(const WebGuiValue& web_gui, const web::WebGuiHooks& hooks);
  // Hands the web GUI what it shows beside the store; `force` rebuilds its
  // document now.
  void RefreshWebGui(bool force);
  // The log shut-down of Close: detaches the process log when this object
  // attached it.
  void ShutDownLog();
  // Steps every market maker, then every target-position agent in key
  // order; an agent's failure raises std::runtime_error
  // with its message.
  void RunStrategyTasks();
  // Every target-position agent in key order (see RunStrategyTasks); true
  // when one placed an order, which steps the engine (its changes are
  // applied then, a simulated fill among them).
  bool RunTargetPosAgents();
  // Ends a call of RunOnce that shows a change: the quiet time starts again
  // and every reader opens its next change window. Returns true.
  bool ChangeShown(vexa::LkApi& driven);
  // Subscribes the quotes of the instruments held in any account.
  void SubscribePositionQuotes();
  // Prints a notice when the market-data session's connection drops and
  // when it is back (api_md_notice.cpp); called once the session is ready.
  void WatchMdSession();
  std::string NextRequestId() { return request_ids.Next(); }
  // The first account in key order (api_orders.cpp).
  std::shared_ptr<LkBaseAccount> FirstAccount() const;
  // The keys of the accounts that have trading units.
  std::vector<std::string> UnitAccountKeys() const;
  // The account of the securities requests: the first securities simulation
  // account in key order, or the first account when there is none.
  std::shared_ptr<LkBaseAccount> StockAccount() const;
  // Drops every series wrapper and view (Close).
  void ReleaseSeries();
  // The account whose key is `user_key`; none raises UnknownAccountError
  // `missing_text` (api_changes.cpp).
  std::shared_ptr<LkBaseAccount> AccountOfUserKey(const std::string& user_key,
                                                  const char* missing_text) const;
  // Subscribes the quote of `symbol` when its node has none yet.
  void EnsureQuote(const std::string& symbol, const InstrumentNode& node);
  // Raises std::invalid_argument naming the contract a continuous contract
  // stands for now: orders go to dated contracts only (api_orders.cpp).
  void RequireTradable(const std::string& symbol, const InstrumentNode& node);
  // The change test of quotes, made on first use.
  QuoteChangeView& QuoteChanges();
  // True when the snapshot of `node` holds a quote (its exchange time is set).
  static bool HasQuote(const InstrumentNode& node);

  std::shared_ptr<vexa::LkApi> engine;
  vexa::LkApiOptions options;
  std::shared_ptr<LkAuth> auth;
  std::map<std::string, std::shared_ptr<LkBaseAccount>> accounts;
  vexa::RequestIdGenerator request_ids;
  NoticeSink print_notice;
  bool disable_print = false;
  // The notices (message, time or 0) held back while the backtest clock
  // waited for rows, oldest first.
  mutable std::vector<std::pair<std::string, int64_t>> held_notices;
  bool backtest = false;
  // Live: since when the run loop's steps changed nothing (see
  // RunTargetPosAgents).
  std::chrono::steady_clock::time_point quiet_since = std::chrono::steady_clock::now();
  // The orders the target-position agents placed so far.
  uint64_t target_pos_orders = 0;
  std::string md_url;
  // The change test of the quotes asked for; made with the first of them.
  std::unique_ptr<QuoteChangeView> quote_changes;
  std::shared_ptr<vexa::NodeDbView<vexa::md::Session>> md_session_view;
  std::shared_ptr<SubscribeSymbol> subscriptions;
  // Series views and wrappers by symbol (K-lines also by duration in ns),
  // then by data length. Emptied by Close: the wrappers then hand their
  // arrays copies of the last window.
  KlineViews kline_views;
  KlineWrappers kline_wrappers;
  TickViews tick_views;
  TickWrappers tick_wrappers;
  // The strategy tools the run loop steps after each change.
  std::map<std::string, std::shared_ptr<vexa::extension::TargetPosAgent>> target_pos_agents;
  std::vector<std::shared_ptr<vexa::extension::MarketMakerStrategy>> market_makers;
  // Written by the web console from its own thread.
  std::atomic<bool> paused{false};
  std::shared_ptr<web::WebGui> web_gui;
  web::WebGuiHooks web_gui_hooks;
  // The settled days of a backtest that the GUI's equity curve shows.
  std::shared_ptr<GuiDailyHistory> gui_days;
  std::filesystem::path log_dir;
  // Created by the first get_trading_status; its statuses count as changes of
  // the run loop while it watches symbols.
  std::shared_ptr<TradingStatusWorker> trading_status;
  // In the run loop: applies the worker's queued statuses (true when one
  // applied) and gives the notice of a lost connection.
  bool DrainTradingStatus();
};

}  // namespace Lumak2
