/*
 * Tests the local identity store behind OrbelId and the helpers it uses. A first sign-in for a
 * name enrols it into identity.json under a private folder; later sign-ins must match it, and each
 * Client call builds a new instance that shares only that file. Empty credentials, a damaged or
 * hand-written store and a folder others may write are all refused, and the file is left as it
 * was. Access tokens are checked against the key held in a store folder. Unit tests cover token
 * expiry, PBKDF2 and base64url decoding.
 */
#include "vexa/identity/orbel_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "access_token.h"
#include "identity_crypto.h"
#include "plexo/logger.h"

namespace {

namespace fs = std::filesystem;
using vexa::identity::Bytes;

// A fresh identity-store folder per test, removed afterwards.
class IdentityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus a shared counter gives each test its own root, even when several test
    // processes run at once. remove_all clears whatever an aborted earlier run left there. The
    // configs folder itself is not created, so tests can check that a refused sign-in never makes
    // it.
    static std::atomic<int> counter{0};
    m_root = fs::temp_directory_path() /
             ("lumak2-identity-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(m_root);
    m_folder = m_root / "configs";
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Each call returns a new instance on the same folder, so a second sign-in proves what the first
  // one stored on disk.
  std::shared_ptr<vexa::OrbelId> Client() {
    return vexa::OrbelId::Create(m_logger, "orbel_lk", "secret", "", m_folder);
  }

  std::string FileText() const {
    std::ifstream in(m_folder / "identity.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  plexo::Logger m_logger;
  fs::path m_root;
  fs::path m_folder;
};

// The first sign-in enrols a 36-character user id. The same password gives back the same id. A
// wrong password leaves both the id and the token empty. A new name enrols a separate user.
TEST_F(IdentityStoreTest, FirstSignInEnrolsAndLaterSignInsMustMatch) {
  std::string error;
  auto first = Client();
  ASSERT_TRUE(first->Login("trader", "pa55word", error, "")) << error;
  EXPECT_EQ(first->GetUserName(), "trader");
  const std::string user_id = first->GetUserId();
  EXPECT_EQ(user_id.size(), 36u);

  auto again = Client();
  ASSERT_TRUE(again->Login("trader", "pa55word", error, "")) << error;
  EXPECT_EQ(again->GetUserId(), user_id);

  auto wrong = Client();
  EXPECT_FALSE(wrong->Login("trader", "pa55wordX", error, ""));
  EXPECT_EQ(error, "用户名或密码错误.");
  EXPECT_EQ(wrong->GetUserId(), "");
  EXPECT_EQ(wrong->GetAccessToken(), "");

  auto other = Client();
  ASSERT_TRUE(other->Login("another", "pa55wordX", error, "")) << error;
  EXPECT_NE(other->GetUserId(), user_id);
}

// All three empty combinations are refused with the same message, and the folder must still not
// exist afterwards.
TEST_F(IdentityStoreTest, EmptyCredentialsAreRefusedWithoutTouchingTheStore) {
  const struct {
    const char* name;
    const char* password;
  } cases[] = {{"", "x"}, {"x", ""}, {"", ""}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Client()->Login(c.name, c.password, error, ""));
    EXPECT_EQ(error, "用户名或密码不能为空.");
  }
  EXPECT_FALSE(fs::exists(m_folder));
}

// Masking with 0777 keeps only the permission bits: 0700 for the folder and 0600 for the file. The
// name is stored, but neither the password nor the issued token is.
TEST_F(IdentityStoreTest, StoreIsPrivateAndHoldsNoSecretInTheClear) {
  std::string error;
  auto client = Client();
  ASSERT_TRUE(client->Login("trader", "VerySecretPassword", error, "")) << error;
  struct stat st {};
  ASSERT_EQ(::stat(m_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((m_folder / "identity.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = FileText();
  EXPECT_NE(text.find("\"trader\""), std::string::npos);
  EXPECT_EQ(text.find("VerySecretPassword"), std::string::npos);
  EXPECT_EQ(text.find(client->GetAccessToken()), std::string::npos);
}

// A truncated JSON text is refused, and it must stay byte-for-byte on disk.
TEST_F(IdentityStoreTest, DamagedStoreRefusesSignInAndIsKept) {
  fs::create_directories(m_folder);
  std::ofstream(m_folder / "identity.json") << "{\"version\":1,\"users\":";
  std::string error;
  EXPECT_FALSE(Client()->Login("trader", "pw", error, ""));
  EXPECT_EQ(error, "本地身份信息文件已损坏: " + (m_folder / "identity.json").string());
  EXPECT_EQ(FileText(), "{\"version\":1,\"users\":");
}

// Texts someone else wrote: each is refused as a damaged store, promptly and
// without a crash, and left as it is.
TEST_F(IdentityStoreTest, TamperedStoreIsRefusedAsDamaged) {
  // The first case nests a million brackets. The other two give iteration counts of INT32_MAX and
  // of zero, which must be refused rather than run. Verifying a token against any of these stores
  // also fails.
  const std::string deep(1'000'000, '[');
  const std::string user = R"({"user_id":"u","salt":"00","hash":"00","iterations":)";
  const std::string cases[] = {
      R"({"version":1,"token_key":"00","users":)" + deep,
      R"({"version":1,"token_key":"00","users":{"trader":)" + user + "2147483647}}}",
      R"({"version":1,"token_key":"00","users":{"trader":)" + user + "0}}}",
  };
  for (const std::string& text : cases) {
    fs::create_directories(m_folder);
    std::ofstream(m_folder / "identity.json") << text;
    std::string error;
    EXPECT_FALSE(Client()->Login("trader", "pw", error, "")) << text.substr(0, 80);
    EXPECT_EQ(error, "本地身份信息文件已损坏: " + (m_folder / "identity.json").string());
    EXPECT_EQ(FileText(), text);
    EXPECT_FALSE(vexa::VerifyAccessToken("a.b.c", nullptr, m_folder));
  }
}

// Each folder is made writable by everyone and then set back to 0700, so the next folder and the
// final sign-in start from a private tree. The message names the folder at fault.
TEST_F(IdentityStoreTest, StoreInAFolderOthersMayWriteIsRefused) {
  std::string error;
  ASSERT_TRUE(Client()->Login("trader", "pw", error, "")) << error;
  for (const fs::path& folder : {m_root, m_folder}) {
    ::chmod(folder.c_str(), 0777);
    EXPECT_FALSE(Client()->Login("trader", "pw", error, ""));
    EXPECT_EQ(error, "本地身份信息目录不属于当前用户或可被他人写入, 拒绝使用: " + folder.string());
    ::chmod(folder.c_str(), 0700);
  }
  ASSERT_TRUE(Client()->Login("trader", "pw", error, "")) << error;
}

// A token has three dot-separated parts. Positions 1, dot1 + 2 and dot2 + 2 fall inside the first,
// second and third part. Swapping between 'A' and 'B' always changes the character.
TEST_F(IdentityStoreTest, TokenVerifiesAndTamperedOrForeignTokensDoNot) {
  std::string error;
  auto client = Client();
  ASSERT_TRUE(client->Login("trader", "pw", error, "")) << error;
  const std::string token = client->GetAccessToken();
  ASSERT_FALSE(token.empty());

  std::string user_id;
  EXPECT_TRUE(vexa::VerifyAccessToken(token, &user_id, m_folder));
  EXPECT_EQ(user_id, client->GetUserId());

  // Change one character in each of the three parts, and cut the token.
  const size_t dot1 = token.find('.');
  const size_t dot2 = token.rfind('.');
  for (size_t pos : {size_t{1}, dot1 + 2, dot2 + 2}) {
    std::string tampered = token;
    tampered[pos] = tampered[pos] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(vexa::VerifyAccessToken(tampered, nullptr, m_folder)) << pos;
  }
  EXPECT_FALSE(vexa::VerifyAccessToken(token.substr(0, dot2), nullptr, m_folder));
  EXPECT_FALSE(vexa::VerifyAccessToken("", nullptr, m_folder));

  // Another machine's store has another key.
  EXPECT_FALSE(vexa::VerifyAccessToken(token, nullptr, m_root / "elsewhere"));

  // After Stop, the instance no longer hands out its token.
  client->Stop();
  EXPECT_EQ(client->GetAccessToken(), "");
}

// A token made to expire at 1000 passes at 999 and fails at 1000, so it holds only while now is
// earlier than its expiry. A different key or an empty key makes it fail.
TEST(AccessToken, ExpiryAndKeyAreChecked) {
  const Bytes key(32, 7);
  const Bytes other_key(32, 8);
  const std::string token = vexa::identity::MakeAccessToken("uid-1", 1000, key);
  std::string user_id;
  EXPECT_TRUE(vexa::identity::CheckAccessToken(token, key, 999, &user_id));
  EXPECT_EQ(user_id, "uid-1");
  EXPECT_FALSE(vexa::identity::CheckAccessToken(token, key, 1000, nullptr));
  EXPECT_FALSE(vexa::identity::CheckAccessToken(token, other_key, 999, nullptr));
  EXPECT_FALSE(vexa::identity::CheckAccessToken(token, Bytes{}, 999, nullptr));
}

TEST(IdentityCrypto, Pbkdf2MatchesPublishedVector) {
  // PBKDF2-HMAC-SHA256, password "passwd", salt "salt", one iteration.
  const Bytes salt{'s', 'a', 'l', 't'};
  EXPECT_EQ(vexa::identity::ToHex(vexa::identity::Pbkdf2Sha256("passwd", salt, 1)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
}

// The round trips include the empty text and non-ASCII bytes. Two bytes (16 bits) take ⌈16 / 6⌉ =
// 3 characters with no padding, as "-_8" shows. Each bad input must be refused: a padding sign,
// five characters (a length of 1 mod 4 cannot hold whole bytes), '+' from the standard alphabet,
// and "Zh", whose 12 bits decode to 'f' but leave non-zero trailing bits.
TEST(IdentityCrypto, Base64UrlRoundTripsAndRejectsNonCanonicalText) {
  for (const std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe"}) {
    std::string back;
    ASSERT_TRUE(vexa::identity::Base64UrlDecode(vexa::identity::Base64UrlEncode(text), back));
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(vexa::identity::Base64UrlEncode("\xfb\xff"), "-_8");
  std::string out;
  for (const char* bad : {"Zm9v=", "Zm9vY", "Zg+", "Zh"}) {
    EXPECT_FALSE(vexa::identity::Base64UrlDecode(bad, out)) << bad;
  }
}

}  // namespace
