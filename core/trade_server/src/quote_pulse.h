// Whether the market of a market-data server shows an instrument trading,
// read from its quotes alone: that server's clock need not be the desk's,
// and a quote's time alone does not tell a session's last tick from a
// current one. A quote is live when it moved on twice since it was
// subscribed (the first move may be the rows the subscription brought), the
// last time within the patience; an order waits for a quote that is not live
// yet, at most the patience.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vexa::trade_server {

class QuotePulse {
 public:
  using Clock = std::chrono::steady_clock;

  explicit QuotePulse(std::chrono::milliseconds patience) : patience_(patience) {}

  // The quote of `symbol` was subscribed; its time then was `datetime`.
  void Subscribed(const std::string& symbol, int64_t datetime);
  // A quote of `symbol` at `datetime` (epoch ns) is in the store.
  void OnQuote(const std::string& symbol, int64_t datetime);
  // Runs `live` once the quote of `symbol` is live (at once when it is), or
  // `stale` when it is not within the patience.
  void WhenLive(const std::string& symbol, std::function<void()> live, std::function<void()> stale);
  // Ends the waits that ran out of patience; true when one ended.
  bool Expire();
  bool Watches(const std::string& symbol) const { return pulses_.count(symbol) > 0; }

 private:
  struct Pulse {
    int64_t datetime = 0;
    int moves = 0;
    Clock::time_point moved;
  };
  struct Waiter {
    std::string symbol;
    Clock::time_point until;
    std::function<void()> live;
    std::function<void()> stale;
  };
  bool Live(const Pulse& pulse, Clock::time_point now) const;

  std::chrono::milliseconds patience_;
  std::map<std::string, Pulse> pulses_;
  std::vector<Waiter> waiting_;
};

}  // namespace vexa::trade_server
