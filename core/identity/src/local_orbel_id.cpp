/*
 * Signs users in against the local identity store. Login runs one locked Update that creates the
 * token key on first use, enrols an unknown name with a fresh id, salt and hash, or verifies a
 * known one. It then caches the user, key and token under m_mutex. GetAccessToken reissues the
 * token near expiry, Fork copies the session, and Stop and the destructor wipe the key and token.
 */
#include "local_orbel_id.h"

#include <cstdio>

#include "access_token.h"

namespace vexa::identity {
namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kTokenKeySize = 32;

// A random user id in the familiar 8-4-4-4-12 form (version 4 UUID).
std::string NewUserId() {
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, then cuts the 32 hex digits
  // 8-4-4-4-12.
  Bytes b = RandomBytes(16);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  const std::string hex = ToHex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace

LocalOrbelId::LocalOrbelId(std::filesystem::path store_folder) : m_store(std::move(store_folder)) {}

LocalOrbelId::~LocalOrbelId() {
  WipeSecrets();
}

bool LocalOrbelId::Login(const std::string& user_name, const std::string& password,
                         std::string& error, const std::string& /*extra*/) {
  if (user_name.empty() || password.empty()) {
    error = "用户名或密码不能为空.";
    return false;
  }
  std::string user_id;
  Bytes token_key;
  bool refused = false;
  try {
    // Results leave the locked lambda only through the captured user_id, token_key and refused.
    m_store.Update([&](StoreContent& content) {
      bool changed = false;
      if (content.token_key.empty()) {
        content.token_key = RandomBytes(kTokenKeySize);
        changed = true;
      }
      auto it = content.users.find(user_name);
      if (it == content.users.end()) {
        // First sign-in of this name on the machine: enrol it.
        UserRecord user;
        user.user_id = NewUserId();
        user.salt = RandomBytes(kSaltSize);
        user.iterations = kPasswordIterations;
        user.hash = Pbkdf2Sha256(password, user.salt, user.iterations);
        it = content.users.emplace(user_name, std::move(user)).first;
        changed = true;
      } else {
        const UserRecord& user = it->second;
        // Rehashes with the entry's own salt and iteration count, so entries made with an older
        // work factor still verify.
        if (!ConstantTimeEqual(Pbkdf2Sha256(password, user.salt, user.iterations), user.hash)) {
          refused = true;
          // Returns `changed`, not false, so a token key created in this same call is still saved
          // after a wrong password.
          return changed;
        }
      }
      user_id = it->second.user_id;
      token_key = content.token_key;
      return changed;
    });
  } catch (const StoreError& e) {
    error = e.what();
    return false;
  }
  if (refused) {
    error = "用户名或密码错误.";
    return false;
  }

  // The token is built outside the mutex; the previous secrets are wiped and replaced under it.
  const int64_t expiry = NowSeconds() + kTokenLifetimeSeconds;
  std::string token = MakeAccessToken(user_id, expiry, token_key);
  std::lock_guard lock(m_mutex);
  WipeSecrets();
  m_user_name = user_name;
  m_user_id = std::move(user_id);
  m_token_key = std::move(token_key);
  m_token = std::move(token);
  m_token_expiry = expiry;
  return true;
}

std::string LocalOrbelId::GetUserId() const {
  std::lock_guard lock(m_mutex);
  return m_user_id;
}

std::string LocalOrbelId::GetUserName() const {
  std::lock_guard lock(m_mutex);
  return m_user_name;
}

std::string LocalOrbelId::GetAccessToken() {
  std::lock_guard lock(m_mutex);
  // An empty key means no sign-in yet or after Stop, so no token is issued.
  if (m_token_key.empty()) return {};
  const int64_t now = NowSeconds();
  // E.g. with 1,800 s left, under 3,600, a new token is made expiring now + 86,400.
  if (m_token_expiry - now < kTokenRenewSeconds) {
    Cleanse(m_token);
    m_token_expiry = now + kTokenLifetimeSeconds;
    m_token = MakeAccessToken(m_user_id, m_token_expiry, m_token_key);
  }
  return m_token;
}

void LocalOrbelId::Stop() {
  std::lock_guard lock(m_mutex);
  WipeSecrets();
}

std::shared_ptr<OrbelId> LocalOrbelId::Fork() const {
  // The new object is built before the lock is taken; only the copying happens under it.
  auto fork = std::make_shared<LocalOrbelId>(m_store.Folder());
  std::lock_guard lock(m_mutex);
  fork->m_user_name = m_user_name;
  fork->m_user_id = m_user_id;
  fork->m_token_key = m_token_key;
  fork->m_token = m_token;
  fork->m_token_expiry = m_token_expiry;
  return fork;
}

// Leaves the user name and id in place; only the key, token and expiry are cleared.
void LocalOrbelId::WipeSecrets() {
  Cleanse(m_token_key);
  Cleanse(m_token);
  m_token_expiry = 0;
}

}  // namespace vexa::identity
