// The accounts that log a futures account in directly at a broker's trading
// counter. One class per kind of counter; they differ only in the backend
// code and account type they send, whether their texts are trimmed and
// whether they take a default trading unit (the table in the .cpp file).
// LkCtp logs in asynchronously and alone answers margin-rate queries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "account/lk_base_account.h"

namespace Lumak2 {

enum class CounterKind {
  kCtp,
  kCtpMini,
  kCtpSpot,
  kJees,
  kRohon,
  kXOne,
  kX1,
  kUFX,
  kFemas,
  kFemas2,
  kDstar,
  kTap,
  kXuntou,
  kDtp,
  kYida,
};

// What sets one kind of counter apart.
struct CounterSpec {
  uint8_t backend;
  AccountType account_type;
  bool trims_texts;  // every text but the password
  bool takes_unit;   // has a default_trading_unit argument
  const char* product_id;
};

const CounterSpec& SpecOf(CounterKind kind);

// The texts every counter account is made from.
struct CounterLogin {
  std::string td_url;
  std::string broker_id;
  std::string app_id;
  std::string auth_code;
  std::string user_name;
  std::string password;
};

class LkCounterAccount : public LkBaseAccount {
 public:
  void Login() override { LoginFuture(); }

 protected:
  // Fills the login request for `kind` (the account key is the user name)
  // and enables `default_trading_unit` (0: units off).
  LkCounterAccount(CounterKind kind, CounterLogin login, int default_trading_unit);
};

// One synchronous counter account class per kind.
template <CounterKind Kind>
class LkCounter final : public LkCounterAccount {
 public:
  LkCounter(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
            const std::string& auth_code, const std::string& user_name, const std::string& password)
      : LkCounterAccount(Kind, {td_url, broker_id, app_id, auth_code, user_name, password},
                         ktrading_unit_unset) {}
  LkCounter(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
            const std::string& auth_code, const std::string& user_name, const std::string& password,
            int default_trading_unit)
      : LkCounterAccount(Kind, {td_url, broker_id, app_id, auth_code, user_name, password},
                         default_trading_unit) {}
};

using LkCtpMini = LkCounter<CounterKind::kCtpMini>;
using LkCtpSpot = LkCounter<CounterKind::kCtpSpot>;
using LkJees = LkCounter<CounterKind::kJees>;
using LkRohon = LkCounter<CounterKind::kRohon>;
using LkXOne = LkCounter<CounterKind::kXOne>;
using LkX1 = LkCounter<CounterKind::kX1>;
using LkUFX = LkCounter<CounterKind::kUFX>;
using LkFemas = LkCounter<CounterKind::kFemas>;
using LkFemas2 = LkCounter<CounterKind::kFemas2>;
using LkDstar = LkCounter<CounterKind::kDstar>;
using LkTap = LkCounter<CounterKind::kTap>;
using LkXuntou = LkCounter<CounterKind::kXuntou>;
using LkDtp = LkCounter<CounterKind::kDtp>;
using LkYida = LkCounter<CounterKind::kYida>;

// The direct CTP account.
class LkCtp final : public LkCounterAccount {
 public:
  static constexpr int kWaitSeconds = 60;

  LkCtp(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
        const std::string& auth_code, const std::string& user_name, const std::string& password,
        int default_trading_unit);

  // Submits the login without waiting for it and steps the engine until the
  // account is ready. A failed login command raises inside the step that
  // finishes it; once this wait has given up, a late answer is ignored. The
  // wait lasts while the login command is pending, however long a remote
  // answer that keeps arriving takes, then up to kWaitSeconds.
  void Login() override;

  // The long and short margin rates of `symbol` ("EXCHANGE.INSTRUMENT"): the
  // store's rate record when there is one, else asked of the counter.
  // A failed query raises std::runtime_error at once with the margin-rate
  // failure text; no record within kWaitSeconds raises the time-out.
  std::vector<double> GetMarginRate(std::shared_ptr<vexa::LkApi> api, const std::string& symbol);

  static std::vector<double> GetRates(
      const std::shared_ptr<vexa::ContentNode<vexa::future::Rate>>& node);
};

}  // namespace Lumak2
