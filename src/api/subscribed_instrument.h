// The record of every market-data subscription an API object made: quotes,
// K-line series and tick series. The quote commands take the full set of
// quote symbols from it, and the web GUI reads its whole content from its
// own thread, so every operation holds the record's mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Lumak2 {

struct SubscribedContent {
  int32_t type = 0;  // 0 quote, 1 K-line series, 2 tick series
  std::string symbol;
  int64_t dur_nano = -1;  // -1 quote, 0 ticks, else the bar duration

  SubscribedContent() = default;
  SubscribedContent(std::string content_symbol, int64_t duration_nano)
      : type(TypeOf(duration_nano)), symbol(std::move(content_symbol)), dur_nano(duration_nano) {}

  // The key of a content: its symbol directly followed by its duration.
  std::string Key() const { return symbol + std::to_string(dur_nano); }

  static int32_t TypeOf(int64_t duration_nano) {
    if (duration_nano == -1) return 0;
    return duration_nano == 0 ? 2 : 1;
  }
};

class SubscribeSymbol {
 public:
  using Contents = std::map<std::string, SubscribedContent>;

  // Records a quote subscription; returns every quote symbol recorded so far.
  std::set<std::string> QuoteAppend(const std::string& symbol);
  std::set<std::string> QuoteAppend(const std::vector<std::string>& symbols);
  // Records K-line series of `duration_nano`; returns GetKlineSymbols().
  std::vector<std::string> klineAppend(const std::vector<std::string>& symbols, long duration_nano);
  void TickAppend(const std::string& symbol, long duration_nano);

  std::set<std::string> GetQuoteSymbolSet() const;
  // One symbol per K-line content, in key order.
  std::vector<std::string> GetKlineSymbols() const;
  // Copies of all contents: quotes, then K-lines, then ticks, each in key order.
  std::vector<SubscribedContent> GetContent() const;

 private:
  static void Add(Contents& contents, const std::string& symbol, int64_t duration_nano);
  std::set<std::string> QuoteSymbolsLocked() const;
  std::vector<std::string> KlineSymbolsLocked() const;

  mutable std::mutex mutex_;
  Contents quotes;
  Contents klines;
  Contents ticks;
};

}  // namespace Lumak2
