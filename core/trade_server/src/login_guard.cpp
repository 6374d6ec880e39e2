/*
 * Rate-limits counter logins with three failure streaks, kept per session, per account and per
 * account-and-address source, plus a queue of waiting logins. Failed counts into all three, and
 * past the free failures it pushes back the next allowed check, which CheckAt reads as the later
 * of the session's and the account's. A caller asks MustWait, parks the login with Wait, and later
 * takes the winners from Due. Succeeded and Forget clear state, and Trim bounds the account and
 * source maps without dropping an account that still has waiters.
 */
#include "login_guard.h"

#include <algorithm>
#include <tuple>
#include <type_traits>

namespace vexa::trade_server {

LoginGuard::Clock::time_point LoginGuard::CheckAt(uint64_t session,
                                                  const std::string& account) const {
  Clock::time_point at{};
  if (auto it = sessions_.find(session); it != sessions_.end()) at = it->second.next;
  if (auto it = accounts_.find(account); it != accounts_.end()) at = std::max(at, it->second.next);
  return at;
}

bool LoginGuard::MustWait(uint64_t session, const std::string& account,
                          Clock::time_point now) const {
  // Any waiter on the account makes a newcomer queue too, even once its pause is over, so it
  // cannot jump ahead of logins already waiting their turn.
  return CheckAt(session, account) > now || waiting_by_account_.count(account) > 0;
}

void LoginGuard::Wait(uint64_t session, const std::string& account, const std::string& address) {
  // Clears this session's earlier waiter first, so a session holds one place and
  // waiting_by_account_ counts it once.
  StopWaiting(session);
  waiting_[session] = {account, address, ++arrivals_};
  ++waiting_by_account_[account];
}

int LoginGuard::SessionFailures(uint64_t session) const {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? 0 : it->second.failures;
}

bool LoginGuard::WaitsFromFailedAddress(uint64_t session) const {
  auto waiter = waiting_.find(session);
  return waiter != waiting_.end() &&
         SourceFailures({waiter->second.account, waiter->second.address}) > 0;
}

int LoginGuard::SourceFailures(const Source& source) const {
  auto it = sources_.find(source);
  return it == sources_.end() ? 0 : it->second.failures;
}

std::vector<uint64_t> LoginGuard::Due(Clock::time_point now) {
  // The best waiting login of each account whose pause is over: the fewest
  // failures from its address, then of its session, then the earliest
  // arrival (the least rank).
  // Failures from the address, failures of the session, arrival, session.
  using Rank = std::tuple<int, int, uint64_t, uint64_t>;
  std::map<std::string, Rank> best;
  for (const auto& [session, waiter] : waiting_) {
    // The session's own pause counts as well as the account's, so a still-paused session is passed
    // over while another of the account is taken.
    if (CheckAt(session, waiter.account) > now) continue;
    // Tuples compare member by member: a waiter from an address with 0 failures beats one with 2,
    // however early that one arrived. The session id comes last to break ties and to recover the
    // winner below.
    const Rank rank{SourceFailures({waiter.account, waiter.address}), SessionFailures(session),
                    waiter.arrival, session};
    auto [it, fresh] = best.try_emplace(waiter.account, rank);
    if (!fresh && rank < it->second) it->second = rank;
  }
  std::vector<uint64_t> due;
  for (const auto& [account, rank] : best) {
    const uint64_t session = std::get<3>(rank);
    // Removed only after the scan, since StopWaiting erases from waiting_, which the loop above
    // iterates.
    StopWaiting(session);
    due.push_back(session);
  }
  return due;
}

void LoginGuard::Count(Streak& streak, Clock::time_point now) {
  ++streak.failures;
  streak.last = now;
  // With kFreeFailures 3, the 1st and 2nd failures leave next unchanged. The 3rd sets a 250 ms
  // pause, the 4th 500 ms, and the 7th and later 4000 ms.
  const int doublings = streak.failures - kFreeFailures;
  if (doublings < 0) return;
  // 250 ms, 500 ms, 1 s, ... at most kLongestPause.
  auto pause = kFirstPause;
  // Stopping at kLongestPause bounds the doublings, so a long streak cannot overflow the duration.
  for (int i = 0; i < doublings && pause < kLongestPause; ++i) pause *= 2;
  streak.next = now + std::min(pause, kLongestPause);
}

LoginGuard::Streaks LoginGuard::Failed(uint64_t session, const std::string& account,
                                       const std::string& address, Clock::time_point now) {
  // Trim erases map entries, so it runs before the references below are taken.
  Trim(now);
  Streak& by_session = sessions_[session];
  Streak& by_account = accounts_[account];
  Count(by_session, now);
  Count(by_account, now);
  Count(sources_[{account, address}], now);
  return {by_session.failures, by_account.failures};
}

void LoginGuard::Succeeded(uint64_t session, const std::string& account,
                           const std::string& address) {
  sessions_.erase(session);
  accounts_.erase(account);
  // Only this address's failures are cleared; other addresses that failed on the account still
  // rank behind.
  sources_.erase({account, address});
}

void LoginGuard::Forget(uint64_t session) {
  sessions_.erase(session);
  StopWaiting(session);
}

void LoginGuard::StopWaiting(uint64_t session) {
  auto waiter = waiting_.find(session);
  if (waiter == waiting_.end()) return;
  if (--waiting_by_account_[waiter->second.account] == 0) {
    waiting_by_account_.erase(waiter->second.account);
  }
  waiting_.erase(waiter);
}

void LoginGuard::Trim(Clock::time_point now) {
  Trim(accounts_, now);
  Trim(sources_, now);
}

template <class Key>
void LoginGuard::Trim(std::map<Key, Streak>& streaks, Clock::time_point now) {
  // An account some login waits for keeps its pause and its addresses'
  // failures.
  auto forgettable = [this](const auto& entry) {
    if constexpr (std::is_same_v<Key, Source>) {
      return waiting_by_account_.count(entry.first.first) == 0;
    } else {
      return waiting_by_account_.count(entry.first) == 0;
    }
  };
  std::erase_if(streaks, [now, &forgettable](const auto& entry) {
    return now - entry.second.last > kMemory && forgettable(entry);
  });
  // Trimming to below kMostAccounts leaves room for the entry Failed adds next. When nothing is
  // forgettable, the loop breaks instead of spinning.
  while (streaks.size() >= kMostAccounts) {
    auto oldest = streaks.end();
    for (auto it = streaks.begin(); it != streaks.end(); ++it) {
      if (forgettable(*it) && (oldest == streaks.end() || it->second.last < oldest->second.last))
        oldest = it;
    }
    if (oldest == streaks.end()) break;
    streaks.erase(oldest);
  }
}

}  // namespace vexa::trade_server
