// The accounts of the simulated-trading service: a futures account
// (LkRizo) and a securities account (LkRizoStock), both matched to the
// signed-in identity and served by a remote trade server. Neither takes a
// user name or password: the engine's remote trade session logs in with the
// identity's access token.
#pragma once

#include <memory>
#include <string>

#include "account/lk_base_account.h"

namespace Lumak2 {

class LkRizo : public LkBaseAccount {
 public:
  LkRizo(int default_trading_unit, const std::string& td_url);

  // Stores the identity; the account key becomes its user id.
  void SetAuth(std::shared_ptr<LkAuth> auth) override;
  void Login() override;
  // The identity's user name.
  std::string GetAccountName() override;

  const std::string& GetTradeUrl() const { return m_td_url; }

 private:
  std::string m_td_url;
};

class LkRizoStock : public LkBaseAccount {
 public:
  LkRizoStock(int default_trading_unit, const std::string& td_url);

  // Stores the identity; the account key becomes its user id followed by the
  // securities suffix. Known from here on, the key files the account among
  // the API object's accounts and picks its notices.
  void SetAuth(std::shared_ptr<LkAuth> auth) override;
  // Logs in with the account key and waits until the securities login
  // record is ready.
  void Login() override;

  const std::string& GetTradeUrl() const { return m_td_url; }

 private:
  bool IsStockLoginReady() const;

  std::string m_td_url;
};

}  // namespace Lumak2
