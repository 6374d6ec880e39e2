// Account, position, order and trade queries, their securities forms, the
// margin-rate query and the trading-unit requests. Results are the store's
// live nodes and the live maps of the accounts' views, never copies.
#include <set>
#include <stdexcept>
#include <string>

#include "account/counter_accounts.h"
#include "account/lk_base_account.h"
#include "account/store_access.h"
#include "api/api_impl.h"
#include "common/user_text.h"
#include "vexa/engine/lkapi.h"

namespace Lumak2 {
namespace {

constexpr int kMinTradingUnit = 0;
constexpr int kMaxTradingUnit = 99;

}  // namespace

// ---- futures ------------------------------------------------------------------

LkPythonApi::AccountNode LkPythonApi::GetAccount(const AccountArg& account, int trading_unit) {
  RequireReady();
  return GetAccountPtrFromPythonObject(account)->GetAccount(trading_unit);
}

LkPythonApi::PositionNode LkPythonApi::GetPosition(const std::string& symbol,
                                                   const AccountArg& account, int trading_unit) {
  RequireReady();
  RequireNoNul(symbol);
  auto target = GetAccountPtrFromPythonObject(account);
  // An instrument not subscribed so far is looked up first, so that its
  // position is kept in the store; a symbol that stays unknown names no
  // instrument and gets a position outside the store.
  if (!symbol.empty() && !FindNode<vexa::md::Instrument>(*engine->GetDataStore(), symbol)) {
    try {
      SubscribleInstrumens(symbol, "", "", {}, std::nullopt, std::nullopt);
    } catch (const std::invalid_argument&) {
    }
  }
  return target->GetPosition(symbol, trading_unit);
}

vexa::NodeMap<vexa::future::Position>& LkPythonApi::GetPositions(const AccountArg& account,
                                                                 int trading_unit) {
  RequireReady();
  return GetAccountPtrFromPythonObject(account)->GetPositions(trading_unit);
}

// An order and a trade are found by account key and id alone: the unit is
// not looked at.
LkPythonApi::OrderNode LkPythonApi::GetOrder(const std::string& order_id, const AccountArg& account,
                                             int /*trading_unit*/) {
  RequireReady();
  RequireNoNul(order_id);
  return GetAccountPtrFromPythonObject(account)->GetOrder(order_id);
}

vexa::NodeMap<vexa::future::Order>& LkPythonApi::GetOrders(const AccountArg& account,
                                                           int trading_unit) {
  RequireReady();
  return GetAccountPtrFromPythonObject(account)->GetOrders(trading_unit);
}

LkPythonApi::TradeNode LkPythonApi::GetTrade(const std::string& trade_id, const AccountArg& account,
                                             int /*trading_unit*/) {
  RequireReady();
  RequireNoNul(trade_id);
  return GetAccountPtrFromPythonObject(account)->GetTrade(trade_id);
}

vexa::NodeMap<vexa::future::Trade>& LkPythonApi::GetTrades(const AccountArg& account,
                                                           int trading_unit) {
  RequireReady();
  return GetAccountPtrFromPythonObject(account)->GetTrades(trading_unit);
}

// ---- securities ---------------------------------------------------------------

LkPythonApi::StockAccountNode LkPythonApi::GetStockAccount() {
  RequireReady();
  return StockAccount()->GetStockAccount();
}

LkPythonApi::StockPositionNode LkPythonApi::GetStockPosition(const std::string& symbol) {
  RequireReady();
  RequireNoNul(symbol);
  return StockAccount()->GetStockPosition(symbol);
}

vexa::NodeMap<vexa::security::Position>& LkPythonApi::GetStockPositions() {
  RequireReady();
  return StockAccount()->GetStockPositions();
}

LkPythonApi::StockOrderNode LkPythonApi::GetStockOrder(const std::string& order_id) {
  RequireReady();
  RequireNoNul(order_id);
  return StockAccount()->GetStockOrder(order_id);
}

vexa::NodeMap<vexa::security::Order>& LkPythonApi::GetStockOrders() {
  RequireReady();
  return StockAccount()->GetStockOrders();
}

LkPythonApi::StockTradeNode LkPythonApi::GetStockTrade(const std::string& trade_id) {
  RequireReady();
  RequireNoNul(trade_id);
  return StockAccount()->GetStockTrade(trade_id);
}

vexa::NodeMap<vexa::security::Trade>& LkPythonApi::GetStockTrades() {
  RequireReady();
  return StockAccount()->GetStockTrades();
}

// ---- margin rates and trading units -------------------------------------------

std::vector<double> LkPythonApi::GetMarginRates(const std::string& symbol,
                                                const AccountArg& account) {
  RequireReady();
  EnsureInsValid(symbol);
  // Every account but the direct counter's, a securities account included,
  // gets the one answer that the query is not served there.
  std::shared_ptr<LkBaseAccount> target = ResolveAccount(account);
  if (target->GetAccountType() != AccountType::kCtp) {
    throw std::invalid_argument("保证金率查询暂时仅支持直连 CTP 柜台使用.");
  }
  return std::static_pointer_cast<LkCtp>(target)->GetMarginRate(engine, symbol);
}

std::vector<std::string> LkPythonApi::UnitAccountKeys() const {
  if (accounts.empty()) throw std::invalid_argument(kNoAccountText);
  // The accounts whose trading units the unit book keeps (an LkSim or an
  // LkRizo without a default unit has none), whatever order their keys sort
  // in; without any, the first account.
  std::vector<std::string> keys;
  for (const auto& [key, account] : accounts) {
    if (!account->GetTradingUnit()->GetTradeUnitPath().empty()) keys.push_back(key);
  }
  if (keys.empty()) keys.push_back(accounts.begin()->first);
  return keys;
}

std::vector<int> LkPythonApi::GetTradingUnits() {
  RequireReady();
  // The units whose books the trading-unit service keeps: a unit that a
  // query only looked at (an empty position record in the store) has none.
  const auto* service = engine->GetTradingUnitService();
  if (service == nullptr) return {};
  std::set<int> units;
  for (const std::string& key : UnitAccountKeys()) {
    for (const int32_t unit : service->Units(key)) units.insert(unit);
  }
  return {units.begin(), units.end()};
}

void LkPythonApi::DeleteTradingUnits(const UnitArg& trading_unit) {
  RequireReady();
  vexa::TradingUnitService* service = engine->GetTradingUnitService();
  if (service == nullptr) throw std::runtime_error("交易单元服务不可用.");
  // Unit 0 stands for every unit of the account.
  const int unit = trading_unit();
  if (unit > kMaxTradingUnit || unit < kMinTradingUnit) {
    throw std::invalid_argument("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
  }
  // The maps change only in wait_update: the unit's records go at the next
  // engine step.
  for (const std::string& key : UnitAccountKeys()) service->DeleteUnit(key, unit);
}

}  // namespace Lumak2
