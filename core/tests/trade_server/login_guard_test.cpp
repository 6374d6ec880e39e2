// The pauses of failed counter logins: free for three failures in a row,
// then doubling to at most 4 s, kept per connection and per account, and
// cleared by a success.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "login_guard.h"

namespace vexa::trade_server {
namespace {

using std::chrono::milliseconds;

TEST(LoginGuardTest, PausesDoubleAfterThreeFailuresPerConnectionAndPerAccount) {
  LoginGuard guard;
  const LoginGuard::Clock::time_point start = LoginGuard::Clock::now();
  auto pause = [&guard, start](uint64_t session, const std::string& account) {
    const auto at = guard.CheckAt(session, account);
    return at <= start ? milliseconds(0) : std::chrono::duration_cast<milliseconds>(at - start);
  };
  // The pause before the next check after each failure of connection 1 on
  // account "a".
  const milliseconds expected[] = {milliseconds(0),    milliseconds(0),    milliseconds(250),
                                   milliseconds(500),  milliseconds(1000), milliseconds(2000),
                                   milliseconds(4000), milliseconds(4000)};
  int failures = 0;
  for (const milliseconds want : expected) {
    ++failures;
    SCOPED_TRACE(failures);
    const LoginGuard::Streaks streaks = guard.Failed(1, "a", start);
    EXPECT_EQ(streaks.session, failures);
    EXPECT_EQ(streaks.account, failures);
    EXPECT_EQ(pause(1, "a"), want);
    // Another connection to the account waits as long; the connection to
    // another account too; neither of them elsewhere does not.
    EXPECT_EQ(pause(2, "a"), want);
    EXPECT_EQ(pause(1, "b"), want);
    EXPECT_EQ(pause(2, "b"), milliseconds(0));
  }
  // A success clears the connection's and the account's failures.
  guard.Succeeded(1, "a");
  EXPECT_EQ(pause(1, "a"), milliseconds(0));
  EXPECT_EQ(guard.Failed(3, "a", start).account, 1);
  // A closed connection's failures are forgotten.
  for (int i = 0; i < 4; ++i) guard.Failed(4, "c" + std::to_string(i), start);
  EXPECT_EQ(pause(4, "d"), milliseconds(500));
  guard.Forget(4);
  EXPECT_EQ(pause(4, "d"), milliseconds(0));
}

}  // namespace
}  // namespace vexa::trade_server
