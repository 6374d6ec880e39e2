/*
 * Holds one simulated book per account key and passes quotes, queries and settlement on to each of
 * them. Each new book gets a hook that appends its trades to the account history. Settle gathers
 * the settled state of every book into a single snapshot entry.
 */
#include "vexa/simulator/simulator.h"

#include <utility>
#include <vector>

#include "sim_history.h"
#include "vexa/simulator/trade_record.h"

namespace vexa::simulator {

Simulator::Simulator(const MarketSource* market, history::AccountHisService* history,
                     MatchingOptions options)
    : market_(market), history_(history), options_(options) {}

SimBook& Simulator::Open(const std::string& account_key) {
  auto it = books_.find(account_key);
  if (it != books_.end()) {
    // A key that is already open is reset in place, so the returned reference and its trade hook
    // stay the same.
    it->second->Reset();
    return *it->second;
  }
  auto book = std::make_unique<SimBook>(account_key, market_, options_);
  SimBook* raw = book.get();
  raw->SetTradeHook([this, raw](const SimTrade& t) {
    if (!history_) return;
    // Kept as its record: the text is written only if the history is listed.
    history_->Append(
        {t.trade_date_time, history::kHisTrade, {}, TradeRecord(raw->key(), t), trade_seqno_++});
  });
  books_.emplace(account_key, std::move(book));
  return *raw;
}

SimBook* Simulator::Find(std::string_view account_key) {
  auto it = books_.find(account_key);
  return it == books_.end() ? nullptr : it->second.get();
}

void Simulator::OnQuote(std::string_view symbol, int64_t now) {
  for (auto& [key, book] : books_) book->OnQuote(symbol, now);
}

bool Simulator::HasAliveOrders(std::string_view symbol) const {
  for (const auto& [key, book] : books_) {
    if (book->HasAliveOrders(symbol)) return true;
  }
  return false;
}

bool Simulator::Follows(std::string_view symbol) const {
  for (const auto& [key, book] : books_) {
    if (book->Follows(symbol)) return true;
  }
  return false;
}

void Simulator::Settle(int64_t trading_day, int64_t now) {
  std::vector<std::pair<std::string, SimAccountState>> day;
  day.reserve(books_.size());
  for (auto& [key, book] : books_) day.emplace_back(key, book->Settle(trading_day, now));
  // Nothing is written when there is no history service or when no book is open.
  if (history_ && !day.empty()) {
    history_->Append(
        {trading_day, history::kHisAccountSnapshot, SnapshotEntryJson(trading_day, day)});
  }
}

}  // namespace vexa::simulator
