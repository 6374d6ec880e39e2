// Slows the guessing of counter passwords. After kFreeFailures failed
// counter logins in a row on one connection, or on one account from any
// connections, the next counter login of that connection or to that account
// is checked only after a pause that doubles with each further failure, up
// to kLongestPause. A success clears the connection's and the account's
// failures.
//
// Logins that must wait wait in turn for their account: once its pause is
// over one of them is checked, and its failure starts the next pause, so an
// account's password is checked about once a pause however many connections
// guess it. The turn goes to the login from the IP address with the fewest
// failures on the account, then the connection with the fewest failures of
// its own, then the earliest to arrive: a trader's first try from an
// address the guessers do not share goes before every guess from an address
// that failed already, however many connections send them, new ones
// included (a guesser's connection closed at its login deadline comes back
// as a new one), and gets in after at most one pause. Nothing about the
// password decides the turn: a guess is checked only at its turn, so many
// connections learn no more of the password than one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexa::trade_server {

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 3;
  static constexpr std::chrono::milliseconds kFirstPause{250};
  static constexpr std::chrono::milliseconds kLongestPause{4000};
  // An account's failures, and those from one address on it, are forgotten
  // this long after their last one, and at most kMostAccounts accounts (and
  // as many addresses on accounts) are remembered (the names tried need not
  // exist), the oldest forgotten first.
  static constexpr std::chrono::minutes kMemory{15};
  static constexpr std::size_t kMostAccounts = 10000;

  // The time from which a counter login of `session` to `account` may be
  // checked (at or before `now`: at once).
  Clock::time_point CheckAt(uint64_t session, const std::string& account) const;
  // Whether a login of `session` to `account` arriving at `now` must wait
  // (see Wait): a pause is due, or other logins to the account wait already.
  bool MustWait(uint64_t session, const std::string& account, Clock::time_point now) const;
  // The login of `session` from `address` to `account` waits for its turn
  // (one a session).
  void Wait(uint64_t session, const std::string& account, const std::string& address);
  // The waiting logins whose turn came by `now`, no longer waiting: at most
  // one an account, of those whose pause is over the one from the address
  // with the fewest failures on the account, then of the session with the
  // fewest, then the earliest.
  std::vector<uint64_t> Due(Clock::time_point now);
  bool Waiting() const { return !waiting_.empty(); }
  // Whether `session` has a login waiting that comes from an address with
  // failures on its account: a guess, most likely, which holds no place in
  // the connection table (a first try from elsewhere does).
  bool WaitsFromFailedAddress(uint64_t session) const;

  struct Streaks {
    int session = 0;
    int account = 0;
  };
  // Counts a failed login of `session` from `address`; the failures in a
  // row so far.
  Streaks Failed(uint64_t session, const std::string& account, const std::string& address,
                 Clock::time_point now);
  void Succeeded(uint64_t session, const std::string& account, const std::string& address);
  // The session ended: its failures and its waiting login are forgotten.
  void Forget(uint64_t session);

 private:
  struct Streak {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point next;  // no check before
  };
  struct Waiter {
    std::string account;
    std::string address;
    uint64_t arrival = 0;
  };
  // An account and an IP address its logins came from.
  using Source = std::pair<std::string, std::string>;
  static void Count(Streak& streak, Clock::time_point now);
  void Trim(Clock::time_point now);
  template <class Key>
  void Trim(std::map<Key, Streak>& streaks, Clock::time_point now);
  int SessionFailures(uint64_t session) const;
  int SourceFailures(const Source& source) const;
  void StopWaiting(uint64_t session);

  std::map<uint64_t, Streak> sessions_;
  std::map<std::string, Streak> accounts_;
  // Failures only: they rank the turns, the pauses are the account's.
  std::map<Source, Streak> sources_;
  std::map<uint64_t, Waiter> waiting_;  // by session
  std::map<std::string, std::size_t> waiting_by_account_;
  uint64_t arrivals_ = 0;
};

}  // namespace vexa::trade_server
