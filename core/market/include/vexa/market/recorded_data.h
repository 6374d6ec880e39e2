// Recorded market data: K-lines and ticks that replace the generated prices
// of the simulated exchange for the symbols and days they cover.
//
// Layout of a data folder (one folder per series, one file a day or a month):
//
//   <root>/<EXCHANGE>/<instrument>/<duration seconds>/<YYYYMMDD or YYYYMM>.csv
//
// e.g. root/SHFE/cu2601/60/20260105.csv (one-minute bars of SHFE.cu2601) and
// root/SHFE/cu2601/0/20260105.csv (its ticks). Each file starts with a header
// line naming its columns, those of the K-line and tick DataFrames:
//   K-lines: datetime,open,high,low,close,volume,open_oi,close_oi
//   ticks:   datetime,last_price,average,highest,lowest,volume,amount,
//            open_interest,bid_price1,bid_volume1,ask_price1,ask_volume1
//            (levels 2 to 5 optional)
// `datetime` is epoch nanoseconds (a bar's start); other columns (such as
// "id") are ignored. The files of a series are read in name order and their
// times must rise strictly. A CSV file of a series folder whose name is no
// day or month is refused, never skipped. Prices are finite and above zero
// (a bar's four, a tick's last price and the book prices of levels that
// hold volume), and a tick's volume, counted over its trading day, never
// goes down within the day. A file's name is its trading day (or month): the
// night session that opens on an evening before the day belongs to it, so a
// row lies after 15:30 of the third calendar day before the named day (a
// Monday's file holds Friday night) and before 15:30 of the named day (of
// the day after the month). A bar lies within its high and low and starts
// on a boundary of its duration: intraday bars at multiples of the duration
// from local midnight, bars of whole days at local midnight. Rows are never
// invented: a missing day is a gap. A malformed file is refused with its
// path, line and reason. Nothing outside the root is read: the paths are
// canonicalised and must stay inside it.
//
// A K-line duration that is not recorded is built from the finest recorded
// K-lines that divide it, aligned as the simulated exchange aligns its bars
// (intraday bars at multiples of the duration from local midnight, bars of
// whole days by trading day, which needs the catalogue).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa/market/market_model.h"

namespace vexa::market {
class Catalogue;
}

namespace vexa::market::recorded {

class RowSessions;

// Which symbols a set serves from its rows alone: those with recorded rows,
// or every symbol (the rows a market-data server sent; no generated prices).
enum class Coverage { kRecordedSymbols, kEverySymbol };

// A main contract's underlying from a trading day on; a main contract's
// roll lists them by trading day, the first one standing for the days
// before it too.
struct MainFrom {
  int32_t trading_day = 0;
  std::string symbol;
  bool operator==(const MainFrom&) const = default;
};
using MainRoll = std::vector<MainFrom>;

// The underlying of `roll` on `trading_day`; null when the roll is empty.
const std::string* MainOn(const MainRoll& roll, int32_t trading_day);

class RecordedData {
 public:
  // An empty set, filled with Put and Append.
  explicit RecordedData(Coverage coverage = Coverage::kRecordedSymbols) : coverage_(coverage) {}
  // The folder `root`; throws std::runtime_error when it is not a folder.
  // With a `catalogue` (kept by reference), ReadAll refuses the folder of a
  // symbol it does not list, and bars of whole days can be built from
  // intraday ones.
  explicit RecordedData(const std::filesystem::path& root,
                        const market::Catalogue* catalogue = nullptr);

  // Whether `symbol` has any recorded series; such a symbol is served from
  // its rows only.
  bool Has(const std::string& symbol);

  // All rows of a series, oldest first; null when it is neither recorded
  // nor, in a folder, buildable from finer recorded K-lines. Throws
  // std::runtime_error naming the file and line of a malformed row.
  const std::vector<market::Bar>* Bars(const std::string& symbol, int64_t duration_ns);
  const std::vector<market::Tick>* Ticks(const std::string& symbol);

  // The catalogue whose sessions tell when a bar is complete (a set filled
  // from a server's rows is given it once the catalogue is loaded).
  void UseCatalogue(const market::Catalogue* catalogue) { catalogue_ = catalogue; }

  // The same questions as the market model asks of its generated prices.
  // The last `count` bars complete at `end_time`: a bar [T, T + duration)
  // is complete from its last instant, T + duration - 1, on, or, when a
  // session's close cuts it short, from that session's last tick
  // (vexa/market/bar_close.h: the day's last minute at 14:59:59.5, a daily
  // bar at its day's close; it needs the catalogue). Throws
  // std::runtime_error for a symbol of the folder that has neither the
  // duration nor finer K-lines to build it from.
  std::vector<market::Bar> Klines(const std::string& symbol, int64_t duration_ns, int64_t end_time,
                                  int32_t count);
  // Ticks with after < datetime <= upto, the latest `max_count` of them.
  std::vector<market::Tick> TicksIn(const std::string& symbol, int64_t after, int64_t upto,
                                    int32_t max_count);
  // The prices the quotes of `symbol` went through after `after` up to
  // `upto`, as QuoteAt shows them: its recorded ticks of that stretch, or
  // the bars of its finest recorded duration completed in it; false when
  // there are none. Ticks whose book crossed the last price widen it by
  // their ask and bid (SpanOfTicks with `price_tick`).
  bool Span(const std::string& symbol, int64_t after, int64_t upto, double price_tick,
            market::Bar* out);
  // Whether the quotes of `symbol` follow recorded K-lines (it has no
  // recorded ticks): they move once a bar.
  bool QuotedByBars(const std::string& symbol);
  // The quote at `t`: the latest recorded tick, or the close of the latest
  // bar of the finest recorded duration that ended by `t`, with the book one
  // `price_tick` wide around its close that a bar-driven replay shows
  // (vexa/market/bar_walk.h), stamped with the bar's close (its end, or the
  // last tick of the session that closed inside it). Nullopt before the first row. Day fields
  // (limits, settlement) are those put with PutDayFields, else unset.
  std::optional<market::QuoteData> QuoteAt(const std::string& symbol, int64_t t, double price_tick);
  // When the first bar of a series not complete at `now` will be; nullopt
  // when it has none.
  std::optional<int64_t> NextComplete(const std::string& symbol, int64_t duration_ns, int64_t now);
  // The first moment QuoteAt has a quote of `symbol`; nullopt when it has
  // no rows.
  std::optional<int64_t> FirstQuoteTime(const std::string& symbol);
  // From when on the set holds every row of the quotes of `symbol`, so that
  // a moment without a quote lies before its first prices; nullopt while
  // rows may still come for any moment. A folder, or rows put by hand, hold
  // all there is from the start; the rows a server sends count from the
  // moment MarkAnswered gives.
  std::optional<int64_t> CompleteFrom(const std::string& symbol);
  // The server answered the quote feed of `symbol`: the set holds its rows
  // from `from` on.
  void MarkAnswered(const std::string& symbol, int64_t from);

  // Replaces the rows of a series (kept in memory; no file is read for it).
  void PutBars(const std::string& symbol, int64_t duration_ns, std::vector<market::Bar> rows);
  void PutTicks(const std::string& symbol, std::vector<market::Tick> rows);
  // Adds the rows that come after the series' last one (a bar at the time
  // of the last one replaces it) and those before its first one; ticks also
  // at the instants between that it lacks. Returns how many rows were new.
  size_t AppendBars(const std::string& symbol, int64_t duration_ns,
                    const std::vector<market::Bar>& rows);
  size_t AppendTicks(const std::string& symbol, const std::vector<market::Tick>& rows);
  // The K-lines of `symbol` form from its ticks, as the simulated exchange's
  // do (the generated prices a server sends, which sends complete bars
  // only): Klines then ends with the intraday bars after the last complete
  // one (from the first tick held when none is: a contract just listed)
  // that the ticks held up to `end_time` make, the newest still forming,
  // a whole minute inside one bar from its one-minute bar when one is held;
  // a daily series with the day in progress as the quote shows it.
  void FormFromTicks(const std::string& symbol);
  // The contracts whose rows a main contract's (MAIN@) rows are, by trading
  // day (a server over a recorded folder names them); Underlying gives the
  // one of `trading_day` at `now`, null when none is named: a contract main
  // from `trading_day` on is named once the main contract's quote shows
  // its first row of the day (with the catalogue, which tells the days).
  void PutUnderlying(const std::string& main, MainRoll roll);
  const std::string* Underlying(const std::string& main, int32_t trading_day, int64_t now);
  // The day fields of a symbol's quotes (trading day, open, limits,
  // settlements, ...), which rows do not carry; a server sends them.
  void PutDayFields(const std::string& symbol, const market::QuoteData& day);
  // The day fields of a symbol's quotes from `from` on, until the next ones
  // (a backtest's: they change as its days open and close); QuoteAt at `t`
  // shows the last ones from before or at `t`, else those of PutDayFields.
  // Fields from or before the newest ones held replace those after them.
  void AddDayFields(const std::string& symbol, int64_t from, const market::QuoteData& day);

  // The time of the last row of a series; nullopt when it has none.
  std::optional<int64_t> LastTime(const std::string& symbol, int64_t duration_ns);

  // Reads every series of the folder, so that a malformed file, or the
  // folder of a symbol the catalogue does not list, is refused at once (a
  // server checks its folder before it serves).
  void ReadAll();

  // The recorded durations of a symbol (0: ticks), ascending.
  std::vector<int64_t> Durations(const std::string& symbol);

 private:
  struct Symbol {
    bool listed = false;
    std::vector<int64_t> durations;
    std::map<int64_t, std::vector<market::Bar>> bars;
    std::optional<std::vector<market::Tick>> ticks;
    std::optional<market::QuoteData> day;
    std::vector<std::pair<int64_t, market::QuoteData>> days;  // see AddDayFields
    std::optional<int64_t> complete_from;                     // see CompleteFrom (a server's rows)
    bool forms_from_ticks = false;                            // see FormFromTicks
    MainRoll underlying;                                      // see PutUnderlying
  };
  Symbol& Entry(const std::string& symbol);
  // The sessions the rows of `symbol` must lie in; nullopt without the
  // catalogue or for a symbol it does not list.
  std::optional<RowSessions> SessionsOf(const std::string& symbol) const;
  // The bars the quotes of a symbol without ticks follow: those of its
  // finest recorded duration; null when it has none.
  struct QuotedBars {
    int64_t duration = 0;
    const std::vector<market::Bar>* rows = nullptr;
  };
  QuotedBars BarsQuoted(const std::string& symbol);
  // The time of the row the quote of `symbol` shows at `t` (a tick's, or
  // the start of a bar); nullopt before its first row.
  std::optional<int64_t> ShownRowTime(const std::string& symbol, int64_t t);
  // The close of the bar of `symbol` starting at `start` (BarClose), its
  // own end without the catalogue's sessions; and from when it is complete.
  int64_t CloseOf(const std::string& symbol, int64_t duration, int64_t start) const;
  int64_t CompleteFromOf(const std::string& symbol, int64_t duration, int64_t start) const;
  // The first of `rows` (bars of `duration`) that is not complete at `t`.
  std::vector<market::Bar>::const_iterator FirstIncomplete(const std::string& symbol,
                                                           const std::vector<market::Bar>& rows,
                                                           int64_t duration, int64_t t) const;
  // Appends to `bars` (complete ones, at least one) those the ticks after
  // them up to `end_time` make (see FormFromTicks).
  void AppendForming(const std::string& symbol, int64_t duration_ns, int64_t end_time,
                     std::vector<market::Bar>* bars);
  // Appends to `bars` (complete daily ones) the day still forming at
  // `end_time` that the quote shows (see FormFromTicks).
  void AppendFormingDay(const std::string& symbol, int64_t end_time,
                        std::vector<market::Bar>* bars);
  std::filesystem::path SeriesFolder(const std::string& symbol, int64_t duration_ns) const;
  // The bars of `duration_ns` built from the finest recorded ones that
  // divide it; null when none do.
  const std::vector<market::Bar>* Build(const std::string& symbol, Symbol& entry,
                                        int64_t duration_ns);

  Coverage coverage_ = Coverage::kRecordedSymbols;
  std::optional<std::filesystem::path> root_;
  const market::Catalogue* catalogue_ = nullptr;
  std::map<std::string, Symbol> symbols_;
};

// Reading one CSV file of bars of `duration_ns` or of ticks; exposed for
// tests and the server's checks. Throws std::runtime_error
// "<file> 第 <n> 行: <reason>" on a malformed row.
std::vector<market::Bar> ReadBarFile(const std::filesystem::path& file, int64_t duration_ns);
std::vector<market::Tick> ReadTickFile(const std::filesystem::path& file);

}  // namespace vexa::market::recorded
