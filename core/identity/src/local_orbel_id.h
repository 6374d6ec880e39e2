// The embedded identity client: signs users in against the local identity
// store and issues access tokens under the store's key.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "identity_store.h"
#include "vexa/identity/orbel_id.h"

namespace vexa::identity {

class LocalOrbelId final : public OrbelId {
 public:
  // Work factor of new password hashes; stored per user, so raising it later
  // keeps older entries valid.
  static constexpr int kPasswordIterations = 210'000;
  static constexpr int64_t kTokenLifetimeSeconds = 24 * 3600;
  // GetAccessToken issues a fresh token once less than this is left.
  static constexpr int64_t kTokenRenewSeconds = 3600;

  explicit LocalOrbelId(std::filesystem::path store_folder);
  ~LocalOrbelId() override;

  bool Login(const std::string& user_name, const std::string& password, std::string& error,
             const std::string& extra) override;
  std::string GetUserId() const override;
  std::string GetUserName() const override;
  std::string GetAccessToken() override;
  void Stop() override;
  std::shared_ptr<OrbelId> Fork() const override;

 private:
  void WipeSecrets();

  IdentityStore m_store;
  // The trading-status worker may ask for the token from its own thread.
  mutable std::mutex m_mutex;
  std::string m_user_name;
  std::string m_user_id;
  Bytes m_token_key;
  std::string m_token;
  int64_t m_token_expiry = 0;
};

}  // namespace vexa::identity
