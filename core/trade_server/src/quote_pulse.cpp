/*
 * Counts, per subscribed symbol, how often its quote time advanced and when, and holds callbacks
 * waiting for that quote to turn live. OnQuote runs the live ones and Expire the stale ones,
 * removing each waiter as it runs one of its two callbacks.
 */
#include "quote_pulse.h"

#include <utility>

namespace vexa::trade_server {

// Moves of a quote after its subscription before it counts as live.
constexpr int kLiveMoves = 2;

void QuotePulse::Subscribed(const std::string& symbol, int64_t datetime) {
  // try_emplace leaves an existing pulse untouched, so subscribing again does not reset its moves.
  pulses_.try_emplace(symbol, Pulse{datetime, 0, {}});
}

bool QuotePulse::Live(const Pulse& pulse, Clock::time_point now) const {
  return pulse.moves >= kLiveMoves && now - pulse.moved <= patience_;
}

void QuotePulse::OnQuote(const std::string& symbol, int64_t datetime) {
  auto it = pulses_.find(symbol);
  // Unwatched symbols and times not after the last seen are ignored. Subscribed at 100, quotes at
  // 100, 105 and 110 give moves 0, 1 and 2, live at 110.
  if (it == pulses_.end() || datetime <= it->second.datetime) return;
  Pulse& pulse = it->second;
  pulse.datetime = datetime;
  ++pulse.moves;
  pulse.moved = Clock::now();
  if (!Live(pulse, pulse.moved)) return;
  // Taken out first: a call may add waiters.
  std::vector<std::function<void()>> ready;
  std::erase_if(waiting_, [&](Waiter& w) {
    if (w.symbol != symbol) return false;
    ready.push_back(std::move(w.live));
    return true;
  });
  for (auto& live : ready) live();
}

void QuotePulse::WhenLive(const std::string& symbol, std::function<void()> live,
                          std::function<void()> stale) {
  const Clock::time_point now = Clock::now();
  auto it = pulses_.find(symbol);
  if (it != pulses_.end() && Live(it->second, now)) return live();
  waiting_.push_back({symbol, now + patience_, std::move(live), std::move(stale)});
}

bool QuotePulse::Expire() {
  if (waiting_.empty()) return false;
  const Clock::time_point now = Clock::now();
  std::vector<std::function<void()>> ended;
  std::erase_if(waiting_, [&](Waiter& w) {
    if (now < w.until) return false;
    ended.push_back(std::move(w.stale));
    return true;
  });
  for (auto& stale : ended) stale();
  return !ended.empty();
}

}  // namespace vexa::trade_server
