// The simulated-trading service accounts before any engine: addresses, keys
// and names from the identity, and a clear error without one.
#include "account/lk_rizo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "account/lk_auth.h"
#include "account/rizo_texts.h"

namespace {

namespace fs = std::filesystem;

// An empty address takes the default of each account kind; a non-empty one is kept exactly,
// surrounding blanks included.
TEST(LkRizoAccounts, TradeAddressDefaultsOnlyWhenEmpty) {
  EXPECT_EQ(Lumak2::LkRizo(0, "").GetTradeUrl(), Lumak2::rizo::kFuturesTradeUrl);
  EXPECT_EQ(Lumak2::LkRizoStock(0, "").GetTradeUrl(), Lumak2::rizo::kSecuritiesTradeUrl);
  EXPECT_EQ(Lumak2::LkRizo(0, " wss://h/trade ").GetTradeUrl(), " wss://h/trade ");
  EXPECT_EQ(Lumak2::LkRizo(0, "").GetAccountType(), Lumak2::AccountType::kRizo);
  EXPECT_EQ(Lumak2::LkRizoStock(0, "").GetAccountType(), Lumak2::AccountType::kRizoStock);
}

// Each step must throw runtime_error with the missing-auth text; a step that returns normally
// reaches FAIL and is reported as an error.
TEST(LkRizoAccounts, WithoutAnIdentityEveryStepRaisesTheClearText) {
  auto expect_missing = [](const std::function<void()>& step) {
    try {
      step();
      FAIL() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), Lumak2::rizo::kMissingAuth);
    }
  };
  Lumak2::LkRizo futures(0, "");
  // Passing a null auth is refused with the same text as using the account before any auth is set.
  expect_missing([&] { futures.SetAuth(nullptr); });
  expect_missing([&] { futures.GetAccountName(); });
  expect_missing([&] { futures.Login(); });
  Lumak2::LkRizoStock securities(0, "");
  expect_missing([&] { securities.SetAuth(nullptr); });
  expect_missing([&] { securities.Login(); });
}

// HOME is redirected because LkAuth writes its identity under it; the inner block destroys the
// auth objects before HOME is restored and the folder removed.
TEST(LkRizoAccounts, KeysAndNamesComeFromTheIdentity) {
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  const fs::path home = fs::temp_directory_path() / ("lumak2-rizo-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  {
    auto auth = std::make_shared<Lumak2::LkAuth>("rizo-user", "rizo-pw", "");
    const std::string user_id = auth->GetIdentity()->GetUserId();
    ASSERT_FALSE(user_id.empty());

    Lumak2::LkRizo futures(0, "");
    futures.SetAuth(auth);
    // The futures account takes the user id itself as its key and the sign-in name as its account
    // name.
    EXPECT_EQ(futures.GetAccountKey(), user_id);
    EXPECT_EQ(futures.GetAccountName(), "rizo-user");

    Lumak2::LkRizoStock securities(0, "");
    // The securities account has no key until an auth is set.
    EXPECT_EQ(securities.GetAccountKey(), "");
    securities.SetAuth(auth);
    // Known before the login, so that the account is filed under it.
    EXPECT_EQ(securities.GetAccountKey(), user_id + "-sim-securities");
    EXPECT_EQ(securities.GetAccountName(), user_id + "-sim-securities");
  }
  // Restores HOME exactly: the saved value when one existed, otherwise unset, so later tests see
  // the original environment.
  if (saved) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  fs::remove_all(home);
}

}  // namespace
