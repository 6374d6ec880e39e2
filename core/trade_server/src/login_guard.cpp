#include "login_guard.h"

#include <algorithm>
#include <tuple>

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
  return CheckAt(session, account) > now || waiting_by_account_.count(account) > 0;
}

void LoginGuard::Wait(uint64_t session, const std::string& account) {
  StopWaiting(session);
  waiting_[session] = {account, ++arrivals_};
  ++waiting_by_account_[account];
}

int LoginGuard::SessionFailures(uint64_t session) const {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? 0 : it->second.failures;
}

std::vector<uint64_t> LoginGuard::Due(Clock::time_point now) {
  // The best waiting login of each account whose pause is over: the fewest
  // failures, then the latest arrival (the least rank).
  using Rank = std::tuple<int, int64_t, uint64_t>;  // failures, -arrival, session
  std::map<std::string, Rank> best;
  for (const auto& [session, waiter] : waiting_) {
    if (CheckAt(session, waiter.account) > now) continue;
    const Rank rank{SessionFailures(session), -static_cast<int64_t>(waiter.arrival), session};
    auto [it, fresh] = best.try_emplace(waiter.account, rank);
    if (!fresh && rank < it->second) it->second = rank;
  }
  std::vector<uint64_t> due;
  for (const auto& [account, rank] : best) {
    const uint64_t session = std::get<2>(rank);
    StopWaiting(session);
    due.push_back(session);
  }
  return due;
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
  // An account some login waits for keeps its pause.
  auto forgettable = [this](const auto& entry) {
    return waiting_by_account_.count(entry.first) == 0;
  };
  std::erase_if(accounts_, [now, &forgettable](const auto& entry) {
    return now - entry.second.last > kMemory && forgettable(entry);
  });
  while (accounts_.size() >= kMostAccounts) {
    auto oldest = accounts_.end();
    for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
      if (forgettable(*it) && (oldest == accounts_.end() || it->second.last < oldest->second.last))
        oldest = it;
    }
    if (oldest == accounts_.end()) break;
    accounts_.erase(oldest);
  }
}

}  // namespace vexa::trade_server
