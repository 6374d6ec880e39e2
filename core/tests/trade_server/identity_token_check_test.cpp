// The trade server's login check against a real identity store: a token of
// the store passes for its own user only; a tampered token or one of another
// store fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "plexo/logger.h"
#include "vexa/identity/orbel_id.h"
#include "vexa/trade_server/trade_desk.h"

namespace vexa::trade_server {
namespace {

namespace fs = std::filesystem;

struct SignedIn {
  std::string user_id;
  std::string token;
};

// Each call builds its own client over `folder`. Calls with the same folder share one store, and a
// different folder gives an independent store. The password is the same for every user. Returns
// the signed-in user id and access token.
SignedIn SignIn(const fs::path& folder, const std::string& user) {
  plexo::Logger logger;
  auto client = OrbelId::Create(logger, "orbel_lk", "secret", "", folder);
  std::string error;
  EXPECT_TRUE(client->Login(user, "pa55word", error, "")) << error;
  return {client->GetUserId(), client->GetAccessToken()};
}

TEST(IdentityTokenCheck, AcceptsOnlyUntamperedTokensOfItsStoreForTheirUser) {
  const fs::path root =
      fs::temp_directory_path() / ("remote-identity-" + std::to_string(::getpid()));
  // Clears anything a run with the same process id left behind.
  fs::remove_all(root);
  const SignedIn trader = SignIn(root / "server", "trader");
  const SignedIn other = SignIn(root / "server", "other");
  const SignedIn stranger = SignIn(root / "elsewhere", "trader");

  std::string tampered = trader.token;
  // Picking 'B' when the character is already 'A' guarantees the middle character really changes.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  std::string resigned = trader.token;
  // The character ten from the end is altered the same way, for the "signature changed" case.
  char& in_signature = resigned[resigned.size() - 10];
  in_signature = in_signature == 'A' ? 'B' : 'A';

  // The check reads only the "server" store. The stranger's token must fail even when paired with
  // its own user id.
  const auto check = trade_server::IdentityTokenCheck(root / "server");
  struct Case {
    const char* what;
    std::string token;
    std::string user_id;
    bool accepted;
  };
  const Case cases[] = {
      {"own token", trader.token, trader.user_id, true},
      {"token of another user", other.token, trader.user_id, false},
      {"payload changed", tampered, trader.user_id, false},
      {"signature changed", resigned, trader.user_id, false},
      {"token of another store", stranger.token, stranger.user_id, false},
      {"empty token", "", trader.user_id, false},
  };
  // The check takes the token first, then the user id.
  for (const Case& c : cases) EXPECT_EQ(check(c.token, c.user_id), c.accepted) << c.what;
  fs::remove_all(root);
}

}  // namespace
}  // namespace vexa::trade_server
