#include "login_guard.h"

#include <algorithm>

namespace vexa::trade_server {

LoginGuard::Clock::time_point LoginGuard::CheckAt(uint64_t session,
                                                  const std::string& account) const {
  Clock::time_point at{};
  if (auto it = sessions_.find(session); it != sessions_.end()) at = it->second.next;
  if (auto it = accounts_.find(account); it != accounts_.end()) at = std::max(at, it->second.next);
  return at;
}

void LoginGuard::Count(Streak& streak, Clock::time_point now) {
  ++streak.failures;
  streak.last = now;
  const int doublings = streak.failures - kFreeFailures;
  if (doublings < 0) return;
  // 250 ms, 500 ms, 1 s, ... at most kLongestPause.
  auto pause = kFirstPause;
  for (int i = 0; i < doublings && pause < kLongestPause; ++i) pause *= 2;
  streak.next = now + std::min(pause, kLongestPause);
}

LoginGuard::Streaks LoginGuard::Failed(uint64_t session, const std::string& account,
                                       Clock::time_point now) {
  Trim(now);
  Streak& by_session = sessions_[session];
  Streak& by_account = accounts_[account];
  Count(by_session, now);
  Count(by_account, now);
  return {by_session.failures, by_account.failures};
}

void LoginGuard::Succeeded(uint64_t session, const std::string& account) {
  sessions_.erase(session);
  accounts_.erase(account);
}

void LoginGuard::Forget(uint64_t session) {
  sessions_.erase(session);
}

void LoginGuard::Trim(Clock::time_point now) {
  std::erase_if(accounts_, [now](const auto& entry) { return now - entry.second.last > kMemory; });
  while (accounts_.size() >= kMostAccounts) {
    auto oldest = std::min_element(
        accounts_.begin(), accounts_.end(),
        [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    accounts_.erase(oldest);
  }
}

}  // namespace vexa::trade_server
