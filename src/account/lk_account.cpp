/*
 * Builds the relay login request from the trimmed broker id, account id and trade address. At
 * login, a missing trade address is filled by asking the HTTP client for the broker's trade URL
 * before logging in.
 */
#include "account/lk_account.h"

#include "account/lk_http_client.h"
#include "common/common.h"

namespace Lumak2 {
namespace {

constexpr const char* kRelayProductId = "ORBEL_LK_1.0";

}  // namespace

LkAccount::LkAccount(const std::string& broker_id, const std::string& account_id,
                     const std::string& password, int default_trading_unit,
                     const std::string& td_url) {
  m_account_key = Trim(account_id);
  m_req_login = std::make_shared<vexa::future::ReqLogin>(m_account_key);
  m_req_login->relay_broker_id = Trim(broker_id);
  m_req_login->client_product_id = kRelayProductId;
  m_req_login->user_name = m_account_key;
  // Unlike the other texts, the password is not trimmed.
  m_req_login->password = password;
  m_req_login->relay_front_address = Trim(td_url);
  m_req_login->backend = vexa::future::kBackendRelay;
  m_req_login->client_mac_address = GetMacAddress();
  // This keeps the address as given; a looked-up address goes only into the request.
  m_td_url = m_req_login->relay_front_address;
  m_account_type = AccountType::kRelay;
  EnableTradingUnit(default_trading_unit);
}

LkAccount::~LkAccount() = default;

void LkAccount::Login() {
  // The address is tested after trimming, so a blank one also triggers the lookup.
  if (m_req_login->relay_front_address.empty()) {
    m_req_login->relay_front_address =
        LkHttpClient(m_auth).GetTradeUrl(m_req_login->relay_broker_id);
  }
  LoginFuture();
}

}  // namespace Lumak2
