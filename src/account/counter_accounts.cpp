/*
 * Builds the login request of each direct counter account from a per-kind spec table, and
 * implements LkCtp's asynchronous login and margin-rate query. SpecOf indexes kCounterSpecs by
 * CounterKind, so the rows must follow the enum's order. The constructor trims texts when the spec
 * says so, then fills m_req_login. LkCtp's Login and GetMarginRate each submit a request with a
 * callback and step the engine until a condition holds. They share state with that callback
 * through shared_ptr, because the callback can run after the waiting call has returned.
 */
#include "account/counter_accounts.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "account/account_messages.h"
#include "common/common.h"
#include "vexa/commands/margin_rate_commands.h"
#include "vexa/engine/engine_wait.h"

namespace Lumak2 {
namespace {

constexpr const char* kCtpProductId = "ORBEL_LK_1.0";
constexpr const char* kCounterProductId = "orbel_lumak_01";

// Indexed by CounterKind.
constexpr CounterSpec kCounterSpecs[] = {
    {1, AccountType::kCtp, false, true, kCtpProductId},
    {2, AccountType::kCtpMini, false, false, kCounterProductId},
    {3, AccountType::kCtpSpot, false, false, kCounterProductId},
    {4, AccountType::kJees, true, false, kCounterProductId},
    {5, AccountType::kRohon, true, true, kCounterProductId},
    {6, AccountType::kXOne, false, false, kCounterProductId},
    {7, AccountType::kX1, false, false, kCounterProductId},
    {8, AccountType::kUFX, false, false, kCounterProductId},
    {9, AccountType::kFemas, false, false, kCounterProductId},
    {10, AccountType::kFemas2, false, false, kCounterProductId},
    {11, AccountType::kDstar, false, false, kCounterProductId},
    {12, AccountType::kTap, false, false, kCounterProductId},
    {13, AccountType::kXuntou, false, false, kCounterProductId},
    {14, AccountType::kDtp, false, false, kCounterProductId},
    {15, AccountType::kYida, true, false, kCounterProductId},
};
// Catches a table of the wrong length, but not rows in the wrong order.
static_assert(std::size(kCounterSpecs) == static_cast<size_t>(CounterKind::kYida) + 1);

// The password is left untouched.
CounterLogin Trimmed(CounterLogin login) {
  for (std::string* text :
       {&login.td_url, &login.broker_id, &login.app_id, &login.auth_code, &login.user_name}) {
    *text = Trim(std::move(*text));
  }
  return login;
}

// "EXCHANGE.INSTRUMENT" split at its first "."; a symbol without one is
// both parts.
std::pair<std::string, std::string> SplitSymbol(const std::string& symbol) {
  // "SHFE.rb2405" gives {"SHFE", "rb2405"}, "a.b.c" gives {"a", "b.c"}, and "rb" gives {"rb",
  // "rb"}.
  const size_t dot = symbol.find('.');
  if (dot == std::string::npos) return {symbol, symbol};
  return {symbol.substr(0, dot), symbol.substr(dot + 1)};
}

}  // namespace

const CounterSpec& SpecOf(CounterKind kind) {
  // There is no range check, so kind must be one of the declared enumerators.
  return kCounterSpecs[static_cast<size_t>(kind)];
}

LkCounterAccount::LkCounterAccount(CounterKind kind, CounterLogin login, int default_trading_unit) {
  const CounterSpec& spec = SpecOf(kind);
  // Trimming comes first, so the account key is the trimmed user name.
  if (spec.trims_texts) login = Trimmed(std::move(login));
  m_account_key = login.user_name;
  m_req_login = std::make_shared<vexa::future::ReqLogin>(m_account_key);
  m_req_login->backend = spec.backend;
  m_req_login->user_name = login.user_name;
  m_req_login->password = std::move(login.password);
  m_req_login->broker_id = std::move(login.broker_id);
  m_req_login->front_addresses = {std::move(login.td_url)};
  m_req_login->product_info = spec.product_id;
  m_req_login->app_id = std::move(login.app_id);
  m_req_login->auth_code = std::move(login.auth_code);
  m_account_type = spec.account_type;
  EnableTradingUnit(default_trading_unit);
}

LkCtp::LkCtp(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
             const std::string& auth_code, const std::string& user_name,
             const std::string& password, int default_trading_unit)
    : LkCounterAccount(CounterKind::kCtp,
                       {td_url, broker_id, app_id, auth_code, user_name, password},
                       default_trading_unit) {}

void LkCtp::Login() {
  RequireApi();
  // Cleared when this wait ends, however it ends: an answer after that
  // belongs to no wait and is dropped.
  auto waiting = std::make_shared<bool>(true);
  m_api->AsyncRequest<vexa::future::ReqLogin>(
      m_req_login, [waiting](std::shared_ptr<vexa::future::ReqLogin> login) {
        if (!*waiting || login->error_code == 0) return;
        throw std::runtime_error(std::string(kLoginFailedPrefix) + login->error_text);
      });
  try {
    vexa::RunUntilReadyAfter(
        m_api, *m_req_login, [this] { return IsFutureLoginReady(); }, kWaitSeconds);
  } catch (...) {
    *waiting = false;
    // The flag is cleared before the exception leaves, whether from the time-out or from the
    // callback's own throw. A login answer in a later engine step then cannot throw into unrelated
    // code.
    throw;
  }
  *waiting = false;
}

std::vector<double> LkCtp::GetMarginRate(std::shared_ptr<vexa::LkApi> api,
                                         const std::string& symbol) {
  const auto [exchange_id, instrument_id] = SplitSymbol(symbol);
  // The key holds the account and the instrument only, so the exchange plays no part in finding a
  // cached record.
  const std::string key = vexa::future::RateBase::MakeKey(m_account_key, instrument_id);
  const std::shared_ptr<vexa::NodeDb> store = api->GetDataStore();
  auto node = FindNode<vexa::future::Rate>(*store, key);
  // A record that already has a latest value is returned without asking the counter.
  if (node && node->latest) return GetRates(node);

  auto query = std::make_shared<vexa::future::QueryMarginRate>(m_account_key);
  query->exchange_id = exchange_id;
  query->instrument_id = instrument_id;
  // Shared so the callback can still write it after this call has returned.
  auto failure = std::make_shared<std::optional<std::string>>();
  api->AsyncRequest<vexa::future::QueryMarginRate>(
      query, [failure](std::shared_ptr<vexa::future::QueryMarginRate> done) {
        // Only failures are recorded; a success shows up when the wait finds the rate record in
        // the store.
        if (done->error_code != 0) *failure = kMarginRateFailedPrefix + done->error_text;
      });
  vexa::RunUntilReady(
      api,
      [&] {
        // Checked first so that a failed query ends the wait at once instead of running to
        // kWaitSeconds.
        if (failure->has_value()) return true;
        // Looked up again on each step, because the record may appear only after the answer has
        // been handled.
        node = FindNode<vexa::future::Rate>(*store, key);
        return node && node->latest;
      },
      kWaitSeconds);
  if (failure->has_value()) throw std::runtime_error(**failure);
  return GetRates(node);
}

std::vector<double> LkCtp::GetRates(
    const std::shared_ptr<vexa::ContentNode<vexa::future::Rate>>& node) {
  // The long rate comes first, then the short; node and node->latest must be non-null.
  return {node->latest->long_margin_rate, node->latest->short_margin_rate};
}

}  // namespace Lumak2
