// The pauses of failed counter logins: free for three failures in a row,
// then doubling to at most 4 s, kept per connection and per account, and
// cleared by a success; the logins waiting for an account take turns.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "login_guard.h"

namespace vexa::trade_server {
namespace {

using std::chrono::milliseconds;

// The addresses of the trader and of the guessers.
const std::string kHere = "198.51.100.7";
const std::string kGuessers = "192.0.2.1";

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
    const LoginGuard::Streaks streaks = guard.Failed(1, "a", kHere, start);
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
  guard.Succeeded(1, "a", kHere);
  EXPECT_EQ(pause(1, "a"), milliseconds(0));
  EXPECT_EQ(guard.Failed(3, "a", kHere, start).account, 1);
  // A closed connection's failures are forgotten.
  for (int i = 0; i < 4; ++i) guard.Failed(4, "c" + std::to_string(i), kHere, start);
  EXPECT_EQ(pause(4, "d"), milliseconds(500));
  guard.Forget(4);
  EXPECT_EQ(pause(4, "d"), milliseconds(0));
}

// Connections that each guess again as soon as they are refused get an
// account's password checked as often, one of them or 300: three at once,
// then after 0.25, 0.5, 1 and 2 s, then every 4 s (21 checks in the first
// minute). A trader's right password arriving meanwhile from another
// address is checked at the account's next turn, before every guess: those
// of connections refused before, and those of new connections (a guesser
// that opens a new one for each guess, or whose connection the server
// closed at its login deadline), waiting since earlier or arriving later.
TEST(LoginGuardTest, AnAccountIsCheckedOnceAPauseHoweverManyConnectionsGuess) {
  constexpr milliseconds kStep{10};
  const LoginGuard::Clock::time_point start = LoginGuard::Clock::now();
  for (const bool new_connections : {false, true})
    for (const uint64_t connections : {1, 10, 300}) {
      SCOPED_TRACE(std::to_string(connections) + (new_connections ? " new" : " same"));
      LoginGuard guard;
      uint64_t next_session = 2000;
      std::set<uint64_t> waiting;
      std::vector<milliseconds> checks;  // of the guesses, since the start
      constexpr uint64_t kTrader = 1000;
      std::optional<milliseconds> trader_checked;
      auto check = [&](uint64_t session, LoginGuard::Clock::time_point now) {
        const auto at = std::chrono::duration_cast<milliseconds>(now - start);
        if (session == kTrader) {
          trader_checked = at;
          guard.Succeeded(session, "a", kHere);
          return false;
        }
        checks.push_back(at);
        guard.Failed(session, "a", kGuessers, now);
        return true;
      };
      // A login of `session` at `now`: checked at once, while it may be and
      // is refused (a guesser tries again, on a new connection or not), else
      // it waits.
      auto arrive = [&](uint64_t session, LoginGuard::Clock::time_point now) {
        while (!guard.MustWait(session, "a", now)) {
          if (!check(session, now)) return;
          if (new_connections) {
            guard.Forget(session);
            session = next_session++;
          }
        }
        guard.Wait(session, "a", session == kTrader ? kHere : kGuessers);
        waiting.insert(session);
      };
      for (uint64_t session = 1; session <= connections; ++session) arrive(session, start);
      for (milliseconds t{0}; t < milliseconds(65'000) && !trader_checked; t += kStep) {
        const auto now = start + t;
        if (t == milliseconds(61'000)) arrive(kTrader, now);
        for (uint64_t session : guard.Due(now)) {
          waiting.erase(session);
          if (!check(session, now)) continue;
          if (new_connections) {
            guard.Forget(session);
            session = next_session++;
          }
          arrive(session, now);
        }
        // Every 10 s the guessers that waited since the last time are closed
        // at their login deadline and come back as new connections.
        if (new_connections && t.count() % 10'000 == 0) {
          for (const uint64_t session : std::set<uint64_t>(waiting)) {
            if (session == kTrader) continue;
            waiting.erase(session);
            guard.Forget(session);
            arrive(next_session++, now);
          }
        }
      }
      std::vector<milliseconds> first_minute;
      for (const milliseconds at : checks) {
        if (at < milliseconds(60'000)) first_minute.push_back(at);
      }
      ASSERT_EQ(first_minute.size(), 21u);
      const milliseconds expected_start[] = {
          milliseconds(0),   milliseconds(0),    milliseconds(0),    milliseconds(250),
          milliseconds(750), milliseconds(1750), milliseconds(3750), milliseconds(7750)};
      for (size_t i = 0; i < std::size(expected_start); ++i) {
        EXPECT_EQ(first_minute[i], expected_start[i]) << i;
      }
      EXPECT_EQ(first_minute.back(), milliseconds(59'750));
      // The turn after the trader arrived at 61 s.
      EXPECT_EQ(trader_checked, milliseconds(63'750));
    }
}

// A login waits behind the logins to its account that wait already, even
// once the pause is over; a closed connection's login waits no more. The
// turn goes to the address with the fewest failures on the account, then
// the connection with the fewest, then the earliest.
TEST(LoginGuardTest, LoginsToAnAccountTakeTurns) {
  LoginGuard guard;
  const LoginGuard::Clock::time_point start = LoginGuard::Clock::now();
  for (int i = 0; i < 3; ++i) guard.Failed(1, "a", kGuessers, start);
  guard.Failed(6, "b", kHere, start);
  EXPECT_TRUE(guard.MustWait(2, "a", start));
  EXPECT_FALSE(guard.MustWait(2, "b", start));
  guard.Wait(1, "a", kGuessers);
  guard.Wait(2, "a", kGuessers);
  guard.Wait(3, "a", kGuessers);
  guard.Wait(7, "a", kHere);
  guard.Wait(4, "b", kHere);
  const auto later = start + milliseconds(250);
  EXPECT_TRUE(guard.MustWait(5, "a", later));
  EXPECT_EQ(guard.Due(start), std::vector<uint64_t>{4});
  // The trader's address failed only on "b": its login goes first, then
  // the guessers' new connections in their order, then the connection that
  // failed already.
  const std::vector<uint64_t> order[] = {{7}, {2}, {3}, {1}};
  for (const auto& turn : order) EXPECT_EQ(guard.Due(later), turn);
  EXPECT_FALSE(guard.Waiting());
  guard.Wait(2, "a", kGuessers);
  guard.Forget(2);
  EXPECT_FALSE(guard.Waiting());
  EXPECT_FALSE(guard.MustWait(5, "a", later));
}

}  // namespace
}  // namespace vexa::trade_server
