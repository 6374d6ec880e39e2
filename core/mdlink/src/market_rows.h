// The rows a market-data server sends: recorded rows for the symbols its data
// folder covers, generated ones of the simulated exchange for the others.
// Only complete K-lines are given: a bar is sent once its time is over.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa/market/recorded_data.h"
#include "vexa/market/simulated_exchange.h"
#include "vexa/mdlink/md_protocol.h"

namespace vexa::mdlink {

class MarketRows {
 public:
  MarketRows(market::SimulatedExchange& exchange,
             std::shared_ptr<market::recorded::RecordedData> recorded);

  // Whether the data folder records the symbol, or the catalogue's rule
  // shows it at some instant from `from` to `upto`. The catalogue grows to
  // hold what the rule shows from `from` to a year later (within the
  // server's clock `now`): a replay's requests start at most that long
  // before its clock, and those of its next months find it grown.
  bool Known(const std::string& symbol, int64_t from, int64_t upto, int64_t now);
  // Why a known symbol's series of `duration` (kQuoteFeed, 0 for ticks,
  // else K-lines) cannot be served, a text that follows the symbol; null
  // when it can. With a data folder only what it holds is served, never
  // generated prices in between: a symbol it lacks, ticks of a symbol
  // recorded as K-lines only, a main contract whose months share no series
  // to follow them by.
  const char* Missing(const std::string& symbol, int64_t duration);
  // Whether the symbol's prices are the simulated exchange's (not
  // recorded): its K-lines form from its ticks.
  bool Generated(const std::string& symbol) { return !Recorded(symbol); }
  // The recorded contracts whose rows a main contract (MAIN@) shows, by
  // trading day (see Held); empty for any other symbol.
  const market::recorded::MainRoll& UnderlyingsOf(const std::string& symbol);
  // The series of the quote feed: ticks, or the finest recorded bars of a
  // symbol recorded without ticks.
  int64_t FeedDuration(const std::string& symbol);
  // Rows with after < datetime that are complete at `upto`, oldest first;
  // at most kMaxRows + 1 of them (the newest), more than a request may get.
  std::vector<market::Bar> BarsAfter(const std::string& symbol, int64_t duration, int64_t after,
                                     int64_t upto);
  std::vector<market::Tick> TicksAfter(const std::string& symbol, int64_t after, int64_t upto);
  // The last `count` rows complete at `upto`; `count` is taken within
  // 0..kMaxRows + 1.
  std::vector<market::Bar> LastBars(const std::string& symbol, int64_t duration, int64_t upto,
                                    int32_t count);
  // Ticks without `books` lack their order books (generated ones; recorded
  // ticks have theirs): DrawBooks completes the ones kept.
  std::vector<market::Tick> LastTicks(const std::string& symbol, int64_t upto, int32_t count,
                                      bool books = true);
  void DrawBooks(const std::string& symbol, std::vector<market::Tick>* ticks);
  // How many rows with after < datetime are complete at `upto`, at least:
  // counted without reading them, and only until past `limit` (bars of whole
  // days, of which no series has that many, count 0).
  int64_t CountRows(const std::string& symbol, int64_t duration, int64_t after, int64_t upto,
                    int64_t limit);
  // The day fields of the generated quote at `now`; nullopt for a recorded
  // symbol, whose files hold none.
  std::optional<market::QuoteData> DayFields(const std::string& symbol, int64_t now);
  // The day fields of a generated symbol from `from` to `to`: those at
  // `from`, then each change with the instant it happens (a trading day's
  // first tick, its end where its close and settlement appear); none for a
  // recorded symbol.
  std::vector<std::pair<int64_t, market::QuoteData>> DayChanges(const std::string& symbol,
                                                                int64_t from, int64_t to);
  // The earliest time after `now` at which the symbol can have a tick, or
  // day fields, that it had not at `now`: its next recorded tick; for the
  // simulated exchange, its next tick on the grid of its sessions on the
  // trading days it is listed (ticks come every kTickNano inside a
  // session), or the end of the day's sessions, when the close and the
  // settlement appear. kNoMoreTicks when none can come.
  int64_t NextTickDue(const std::string& symbol, int64_t now);

  // When the next recorded bar of a series not complete at `now` will be
  // (a bar cut short by a session's close is complete at that close, before
  // its span ends); kNoMoreTicks for a symbol not recorded or without such
  // a bar.
  int64_t NextRecordedBar(const std::string& symbol, int64_t duration, int64_t now);

  static constexpr int64_t kNoMoreTicks = std::numeric_limits<int64_t>::max();

 private:
  bool Recorded(const std::string& symbol);
  // The symbol whose recorded rows `symbol` shows: itself, or for a main
  // contract (MAIN@) of a product whose contracts the folder holds, the one
  // of them it follows for the whole folder, or itself when it rolls among
  // them (market::recorded::RecordedMainRoll): its rows are then put into
  // the folder's data, each day's those of the day's main contract. It
  // rolls only among the contracts the folder holds, to none of the
  // generated ones.
  const std::string& Held(const std::string& symbol);

  struct Main {
    std::string held;                        // see Held
    market::recorded::MainRoll underlyings;  // see UnderlyingsOf
    // Its contracts share no ticks nor K-lines to follow them by: refused.
    bool unfollowable = false;
  };
  // The main contract behind `symbol`; null for any other symbol, or one
  // of a product the folder lacks.
  const Main* MainOf(const std::string& symbol);

  market::SimulatedExchange& exchange_;
  std::shared_ptr<market::recorded::RecordedData> recorded_;
  std::map<std::string, Main> mains_;  // see MainOf
};

}  // namespace vexa::mdlink
