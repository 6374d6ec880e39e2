/*
 * Records subscriptions in three maps keyed by symbol followed by duration. Every public method
 * takes the mutex, while the Locked helpers expect it to be held already. Adding a key that
 * already exists keeps the first entry, so repeated subscriptions are not recorded twice.
 */
#include "api/subscribed_instrument.h"

namespace Lumak2 {

void SubscribeSymbol::Add(Contents& contents, const std::string& symbol, int64_t duration_nano) {
  SubscribedContent content(symbol, duration_nano);
  std::string key = content.Key();
  // try_emplace leaves an existing entry untouched. A repeated quote of SHFE.cu2601 hits the key
  // "SHFE.cu2601-1" again and adds nothing.
  contents.try_emplace(std::move(key), std::move(content));
}

std::set<std::string> SubscribeSymbol::QuoteAppend(const std::string& symbol) {
  std::lock_guard lock(mutex_);
  // Duration -1 marks a quote, which TypeOf maps to type 0.
  Add(quotes, symbol, -1);
  return QuoteSymbolsLocked();
}

std::set<std::string> SubscribeSymbol::QuoteAppend(const std::vector<std::string>& symbols) {
  std::lock_guard lock(mutex_);
  for (const std::string& symbol : symbols) Add(quotes, symbol, -1);
  return QuoteSymbolsLocked();
}

std::vector<std::string> SubscribeSymbol::klineAppend(const std::vector<std::string>& symbols,
                                                      long duration_nano) {
  std::lock_guard lock(mutex_);
  for (const std::string& symbol : symbols) Add(klines, symbol, duration_nano);
  return KlineSymbolsLocked();
}

void SubscribeSymbol::TickAppend(const std::string& symbol, long duration_nano) {
  std::lock_guard lock(mutex_);
  Add(ticks, symbol, duration_nano);
}

std::set<std::string> SubscribeSymbol::GetQuoteSymbolSet() const {
  std::lock_guard lock(mutex_);
  return QuoteSymbolsLocked();
}

std::vector<std::string> SubscribeSymbol::GetKlineSymbols() const {
  std::lock_guard lock(mutex_);
  return KlineSymbolsLocked();
}

std::vector<SubscribedContent> SubscribeSymbol::GetContent() const {
  std::lock_guard lock(mutex_);
  std::vector<SubscribedContent> all;
  all.reserve(quotes.size() + klines.size() + ticks.size());
  // The maps are copied in a fixed order: quotes, then K-lines, then ticks.
  for (const Contents* contents : {&quotes, &klines, &ticks}) {
    for (const auto& [key, content] : *contents) all.push_back(content);
  }
  return all;
}

std::set<std::string> SubscribeSymbol::QuoteSymbolsLocked() const {
  std::set<std::string> symbols;
  for (const auto& [key, content] : quotes) symbols.insert(content.symbol);
  return symbols;
}

std::vector<std::string> SubscribeSymbol::KlineSymbolsLocked() const {
  std::vector<std::string> symbols;
  symbols.reserve(klines.size());
  // K-line keys include the duration, so a symbol subscribed at two durations appears twice here.
  for (const auto& [key, content] : klines) symbols.push_back(content.symbol);
  return symbols;
}

}  // namespace Lumak2
