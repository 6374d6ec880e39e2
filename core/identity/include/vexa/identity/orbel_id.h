// The identity client: signs a user in and hands out the access token that
// the engine options and the local services carry.
//
// The embedded client keeps a local identity store in the configuration
// folder: per user name a random user id and a salted PBKDF2-HMAC-SHA256 hash
// of the password, and the random key that signs access tokens. The first
// sign-in of a user name on the machine enrols it; every later sign-in must
// give the same password. Passwords and tokens are never logged or shown.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace plexo {
class Logger;
}  // namespace plexo

namespace vexa {

class OrbelId {
 public:
  // `cache_path` is the folder of the identity store; empty means the core
  // library's configuration folder. The logger is only read during the call.
  static std::shared_ptr<OrbelId> Create(plexo::Logger& logger, const std::string& client_id,
                                         const std::string& client_secret, const std::string& extra,
                                         const std::filesystem::path& cache_path);

  virtual ~OrbelId() = default;

  // True when signed in; otherwise false with the reason (Chinese) in `error`.
  virtual bool Login(const std::string& user_name, const std::string& password, std::string& error,
                     const std::string& extra) = 0;

  // Empty until a sign-in succeeded.
  virtual std::string GetUserId() const = 0;
  virtual std::string GetUserName() const = 0;

  // A signed token naming the user id and an expiry; renewed when it is close
  // to expiring. Empty before a sign-in and after Stop().
  virtual std::string GetAccessToken() = 0;

  // Ends the session: the token and the signing key are wiped from memory.
  virtual void Stop() = 0;

  // A second session of the same sign-in: the same user, handing out tokens
  // of its own, ended by its own Stop (this one goes on). A session already
  // stopped gives a stopped one.
  virtual std::shared_ptr<OrbelId> Fork() const = 0;
};

// Checks an access token issued on this machine against the signing key of
// the identity store in `store_folder` (empty: the configuration folder).
// True, with the token's user id in `user_id` when given, when the signature
// matches and the token has not expired.
namespace identity {
// The folder of the identity store and the client configuration when the
// caller names none: ~/.local/lumak2/configs, made when missing.
std::filesystem::path DefaultStoreFolder();
}  // namespace identity

bool VerifyAccessToken(const std::string& token, std::string* user_id = nullptr,
                       const std::filesystem::path& store_folder = {});

}  // namespace vexa
