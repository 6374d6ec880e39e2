/*
 * Signs the user in on construction. Empty credentials are refused before anything is created;
 * then an identity client is made with the client id and a secret taken from the environment or
 * its default, and its Login must succeed. ForkSession wraps the identity's Fork in a new LkAuth
 * through the private constructor, which skips the sign-in.
 */
#include "account/lk_auth.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "plexo/logger.h"

namespace Lumak2 {
namespace {

constexpr const char* kClientId = "orbel_lk";
// The client secret is a setting; this is its default.
constexpr const char* kClientSecretVariable = "LUMAK2_ORBEL_CLIENT_SECRET";
constexpr const char* kDefaultClientSecret = "7c1d5e2a-93f0-4b6c-8d17-c4a9e0f3b258";

std::string ClientSecret() {
  const char* value = std::getenv(kClientSecretVariable);
  // An unset variable and an empty one both fall back to the default.
  return value != nullptr && *value != '\0' ? value : kDefaultClientSecret;
}

}  // namespace

LkAuth::LkAuth(const std::string& user_name, const std::string& password,
               const std::string& extra) {
  if (user_name.empty() || password.empty()) {
    throw std::invalid_argument(
        "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Orbel账户信息.");
  }
  {
    // The block ends the logger's life once Create has returned.
    plexo::Logger logger;
    logger.Pair("lumak2", "");
    m_identity =
        vexa::OrbelId::Create(logger, kClientId, ClientSecret(), extra, std::filesystem::path());
  }
  std::string error;
  // On failure, Login fills error, and its text is appended to the message.
  if (!m_identity->Login(user_name, password, error, "")) {
    throw std::invalid_argument("用户权限认证失败. " + error);
  }
}

LkAuth LkAuth::ForkSession() const {
  return LkAuth(m_identity->Fork());
}

}  // namespace Lumak2
