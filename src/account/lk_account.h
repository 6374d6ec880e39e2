// The account of a futures broker reached through the relay (trade) server.
// Its trade address is given, or looked up in the broker configuration file
// of the file service at login.
#pragma once

#include <string>

#include "account/lk_base_account.h"

namespace Lumak2 {

class LkAccount : public LkBaseAccount {
 public:
  LkAccount(const std::string& broker_id, const std::string& account_id,
            const std::string& password, int default_trading_unit, const std::string& td_url);
  ~LkAccount() override;

  // Looks the trade address up when none was given (once: the address found
  // stays in the login request), then logs in and waits until ready.
  void Login() override;

 private:
  std::string m_td_url;
};

}  // namespace Lumak2
