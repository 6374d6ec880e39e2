// The local trade simulator: every simulated account of the engine, matched
// against one market, settled together, with one account history.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vexa/history/account_his_service.h"
#include "vexa/simulator/market_source.h"
#include "vexa/simulator/sim_book.h"

namespace vexa::simulator {

class Simulator {
 public:
  // `history` may be null (no history kept).
  Simulator(const MarketSource* market, history::AccountHisService* history,
            MatchingOptions options = {});

  // Login: opens the account with 10,000,000, or resets an account of the same
  // key to that fresh state.
  SimBook& Open(const std::string& account_key);
  SimBook* Find(std::string_view account_key);

  // The quote of `symbol` moved: match and revalue in every account.
  void OnQuote(std::string_view symbol, int64_t now);
  // Whether any account has an alive order on `symbol`.
  bool HasAliveOrders(std::string_view symbol) const;
  // Whether a quote of `symbol` can change any account: one has an alive
  // order on it or holds a lot of it.
  bool Follows(std::string_view symbol) const;

  // Settles every account at the end of `trading_day` (epoch nanoseconds of
  // the day) and writes one snapshot entry holding all of them.
  void Settle(int64_t trading_day, int64_t now);

  template <class F>
  void ForEachBook(F&& f) {
    for (auto& [key, book] : books_) f(*book);
  }

 private:
  const MarketSource* market_;
  history::AccountHisService* history_;
  MatchingOptions options_;
  std::map<std::string, std::unique_ptr<SimBook>, std::less<>> books_;
  int trade_seqno_ = 0;
};

}  // namespace vexa::simulator
