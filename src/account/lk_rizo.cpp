/*
 * Builds the simulated-trading service's futures account and securities account on top of
 * LkBaseAccount. Each constructor keeps the given trade address, or the fixed one when it is
 * empty, and enables the default trading unit. SetAuth must run before Login, because it derives
 * the account key that Login sends as user name and password. The futures login fills a relay
 * login request and hands it to LoginFuture. The securities login runs its own request and then
 * waits until the store's login record is ready.
 */
#include "account/lk_rizo.h"

#include <stdexcept>

#include "account/lk_auth.h"
#include "account/rizo_texts.h"
#include "vexa/engine/engine_wait.h"

namespace Lumak2 {
namespace {

// The securities request's backend code of the simulated-trading service.
constexpr int32_t kSecuritiesBackend = 1;

// Every identity use goes through here, so a null auth object or one without an identity raises
// kMissingAuth instead of being dereferenced.
const vexa::OrbelId& IdentityOf(const std::shared_ptr<LkAuth>& auth) {
  if (!auth || !auth->GetIdentity()) throw std::runtime_error(rizo::kMissingAuth);
  return *auth->GetIdentity();
}

std::string UrlOr(const std::string& given, const char* fallback) {
  return given.empty() ? std::string(fallback) : given;
}

}  // namespace

LkRizo::LkRizo(int default_trading_unit, const std::string& td_url)
    : m_td_url(UrlOr(td_url, rizo::kFuturesTradeUrl)) {
  m_account_type = AccountType::kRizo;
  EnableTradingUnit(default_trading_unit);
}

void LkRizo::SetAuth(std::shared_ptr<LkAuth> auth) {
  LkBaseAccount::SetAuth(auth);
  m_account_key = IdentityOf(m_auth).GetUserId();
}

std::string LkRizo::GetAccountName() {
  return IdentityOf(m_auth).GetUserName();
}

void LkRizo::Login() {
  // Called only for its check: a missing identity raises before any request is built.
  IdentityOf(m_auth);
  m_req_login = std::make_shared<vexa::future::ReqLogin>(m_account_key);
  m_req_login->relay_front_address = m_td_url;
  m_req_login->relay_broker_id = rizo::kFuturesBroker;
  m_req_login->backend = vexa::future::kBackendRelay;
  m_req_login->user_name = m_account_key;
  m_req_login->password = m_account_key;
  LoginFuture();
}

LkRizoStock::LkRizoStock(int default_trading_unit, const std::string& td_url)
    : m_td_url(UrlOr(td_url, rizo::kSecuritiesTradeUrl)) {
  m_account_type = AccountType::kRizoStock;
  EnableTradingUnit(default_trading_unit);
}

bool LkRizoStock::IsStockLoginReady() const {
  // Any missing layer (no node or no snapshot) counts as not ready, as does a login that is not
  // yet marked data-ready.
  const auto node = FindNode<vexa::security::LoginContent>(*m_node_db, m_account_key);
  return node && node->snap && node->snap->logged_in && node->snap->data_ready;
}

void LkRizoStock::SetAuth(std::shared_ptr<LkAuth> auth) {
  LkBaseAccount::SetAuth(auth);
  m_account_key = IdentityOf(m_auth).GetUserId() + rizo::kSecuritiesKeySuffix;
}

void LkRizoStock::Login() {
  IdentityOf(m_auth);
  RequireApi();
  m_stock_req_login = std::make_shared<vexa::security::ReqLogin>(m_account_key);
  m_stock_req_login->front_address = m_td_url;
  m_stock_req_login->broker_id = rizo::kSecuritiesBroker;
  m_stock_req_login->user_name = m_account_key;
  m_stock_req_login->password = m_account_key;
  m_stock_req_login->backend = kSecuritiesBackend;
  vexa::RunUntilFinished(m_api, m_stock_req_login);
  // A nonzero error code ends the login here, with the engine's text appended to kLoginFailed; the
  // readiness wait runs only after success.
  if (m_stock_req_login->error_code != 0) {
    throw std::runtime_error(rizo::kLoginFailed + m_stock_req_login->error_text);
  }
  // Polls IsStockLoginReady, passing 60 as the wait's limit.
  vexa::RunUntilReady(
      m_api, [this] { return IsStockLoginReady(); }, 60);
}

}  // namespace Lumak2
