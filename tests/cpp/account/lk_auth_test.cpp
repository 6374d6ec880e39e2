/*
 * Tests sign-in through LkAuth with HOME pointed at a folder made for each test, so the identity
 * store it writes under .local/lumak2/configs lands there and is removed afterwards. Refusal makes
 * one LkAuth and returns the invalid_argument message, so tests compare refusal texts directly.
 * The tests cover empty credentials, enrolment on first sign-in and reuse of the same user id, a
 * wrong password, and checking, tampering with and clearing the access token.
 */
#include "account/lk_auth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// Points HOME at a fresh folder, so the identity store lives there.
class LkAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home) m_saved_home = home;
    m_had_home = home != nullptr;
    // The folder name joins the process id and the test name, so separate tests and concurrent
    // runs each get their own identity store.
    m_home = fs::temp_directory_path() /
             ("lumak2-auth-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier run with the same process id left behind, so every test starts
    // without an identity file.
    fs::remove_all(m_home);
    fs::create_directories(m_home);
    ::setenv("HOME", m_home.c_str(), 1);
  }
  void TearDown() override {
    if (m_had_home) {
      ::setenv("HOME", m_saved_home.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(m_home);
  }

  static std::string Refusal(const std::string& name, const std::string& password) {
    try {
      // Only invalid_argument becomes text; any other exception escapes and fails the test, and a
      // successful construction yields "signed in".
      Lumak2::LkAuth auth(name, password, "");
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "signed in";
  }

  fs::path m_home;
  std::string m_saved_home;
  bool m_had_home = false;
};

TEST_F(LkAuthTest, EmptyCredentialsAreRefusedBeforeAnyClientIsMade) {
  const std::string message = "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Orbel账户信息.";
  EXPECT_EQ(Refusal("", "pw"), message);
  EXPECT_EQ(Refusal("user", ""), message);
  // No identity file exists afterwards, so the refusal happens before anything is written.
  EXPECT_FALSE(fs::exists(m_home / ".local/lumak2/configs/identity.json"));
}

TEST_F(LkAuthTest, FirstSignInEnrolsAndAWrongPasswordIsRefused) {
  Lumak2::LkAuth first("trader", "right", "");
  const std::string user_id = first.GetIdentity()->GetUserId();
  EXPECT_FALSE(user_id.empty());
  EXPECT_EQ(first.GetIdentity()->GetUserName(), "trader");
  EXPECT_TRUE(fs::exists(m_home / ".local/lumak2/configs/identity.json"));

  Lumak2::LkAuth second("trader", "right", "");
  EXPECT_EQ(second.GetIdentity()->GetUserId(), user_id);
  // A new identity object, yet it carries the user id enrolled by the first sign-in.
  EXPECT_NE(second.GetIdentity(), first.GetIdentity());

  EXPECT_EQ(Refusal("trader", "wrong"), "用户权限认证失败. 用户名或密码错误.");
  // A name of blanks is a name like any other.
  EXPECT_EQ(Refusal("   ", "pw"), "signed in");
}

TEST_F(LkAuthTest, AccessTokenVerifiesAndATamperedOneDoesNot) {
  Lumak2::LkAuth auth("trader", "right", "");
  const std::string token = auth.GetIdentity()->GetAccessToken();
  std::string user_id;
  EXPECT_TRUE(vexa::VerifyAccessToken(token, &user_id));
  EXPECT_EQ(user_id, auth.GetIdentity()->GetUserId());

  std::string tampered = token;
  // Flips the lowest bit of the character three places past the first dot, so the token differs
  // from the issued one by a single bit.
  tampered[token.find('.') + 3] ^= 1;
  EXPECT_FALSE(vexa::VerifyAccessToken(tampered));

  auth.GetIdentity()->Stop();
  EXPECT_EQ(auth.GetIdentity()->GetAccessToken(), "");
}

}  // namespace
