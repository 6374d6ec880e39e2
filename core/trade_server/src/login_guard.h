// Slows the guessing of counter passwords. After kFreeFailures failed
// counter logins in a row on one connection, or on one account from any
// connections, the next counter login of that connection or to that account
// is checked only after a pause that doubles with each further failure, up
// to kLongestPause. A success clears the connection's and the account's
// failures. A login is held back at most once, for the pause due when it
// arrived: a trader's right password is checked after that pause however
// many guesses others send meanwhile, and gets in at once where no one
// guesses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace vexa::trade_server {

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 3;
  static constexpr std::chrono::milliseconds kFirstPause{250};
  static constexpr std::chrono::milliseconds kLongestPause{4000};
  // An account's failures are forgotten this long after its last one, and
  // at most kMostAccounts accounts are remembered (the names tried need not
  // exist), the oldest forgotten first.
  static constexpr std::chrono::minutes kMemory{15};
  static constexpr std::size_t kMostAccounts = 10000;

  // The time from which a counter login of `session` to `account` may be
  // checked (at or before `now`: at once).
  Clock::time_point CheckAt(uint64_t session, const std::string& account) const;
  struct Streaks {
    int session = 0;
    int account = 0;
  };
  // Counts a failed login; the failures in a row so far.
  Streaks Failed(uint64_t session, const std::string& account, Clock::time_point now);
  void Succeeded(uint64_t session, const std::string& account);
  void Forget(uint64_t session);

 private:
  struct Streak {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point next;  // no check before
  };
  static void Count(Streak& streak, Clock::time_point now);
  void Trim(Clock::time_point now);

  std::map<uint64_t, Streak> sessions_;
  std::map<std::string, Streak> accounts_;
};

}  // namespace vexa::trade_server
