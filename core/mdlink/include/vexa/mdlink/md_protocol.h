// The market-data protocol between the engine's market-data session and a
// market-data server (lumak2-md-server): JSON text frames over a websocket,
// one object a frame, its kind in "op".
//
// Client to server:
//   {"op":"subscribe","id":"7","symbol":"SHFE.cu2601","duration":60000000000,
//    "length":200,"after":1767574800000000000}
//       Rows of one series, then every later row as the server's clock passes
//       it. duration: nanoseconds (one second to 366 days), 0 for ticks, -1
//       for the quote feed (the server picks ticks, or its finest bars where
//       it has no ticks; then `length` is at least a day of bars, see
//       RowsOfADay, so that the quote shows the day so far).
//       Without "after": the last `length` rows; with it: every row after
//       that time (a session re-subscribing after a reconnect). With "at"
//       (the client's clock) and without "after": the last `length` rows up
//       to that time and every row after it up to the server's clock, so
//       that a client whose clock lags the server's has its current rows at
//       once; an "at" at or after the server's clock changes nothing.
//   {"op":"fetch","id":"8","symbol":"SHFE.cu2601","duration":0,
//    "from":1767571200000000000,"to":1767657600000000000}
//       The rows with from <= datetime <= to, once (backtests replay them);
//       none that lies after the server's clock. With "grid" (nanoseconds,
//       ticks only): of each stretch of that length from local midnight,
//       the ticks a replay stepping on that grid shows (see TicksOnGrid).
// Server to client:
//   {"op":"rows","symbol":"SHFE.cu2601","duration":60000000000,"rows":[[...],...]}
//       K-line rows [datetime,open,high,low,close,volume,open_oi,close_oi];
//       tick rows [datetime,last_price,average,highest,lowest,volume,amount,
//       open_interest,bid_price1..5,bid_volume1..5,ask_price1..5,ask_volume1..5].
//       Times are epoch nanoseconds of a row's start; a value that is not set
//       is null. Only complete K-lines are sent; rows come oldest first.
//   {"op":"quote","symbol":"SHFE.cu2601","duration":0,"day":[20260105,78000,null,
//    null,85800,70200,78010,77990,201000,201350]}
//       The day fields of a quote feed, which rows do not carry: [trading_day,
//       open,close,settlement,upper_limit,lower_limit,pre_settlement,
//       pre_close,pre_open_interest,open_oi] (open_oi: the open interest at
//       the day's first tick, which a forming daily K-line opens with); sent
//       before its rows and when they change.
//       A fetch of a quote feed of generated prices gets them with "at", the
//       instant from which they hold: those at "from" and each change up to
//       "to" (a day's first tick, its end where its close and settlement
//       appear), before the rows.
//   {"op":"ack","id":"7","duration":60000000000,"error":0,"text":"",
//    "at":1767574800000000000}
//       The request is answered; its rows were sent before. "duration" is
//       the one the rows carry (for the quote feed); "at" the server's clock
//       as it answered; "forming":1 (else absent) that
//       the symbol's prices are generated, whose K-lines the client ends
//       with the bars its ticks make since the last complete one (the
//       forming bar), as the simulated exchange shows them; "underlying"
//       (else absent) the recorded contract whose rows a main contract's
//       (MAIN@) series carries, and "rolls" (else absent) those it carries
//       from later trading days on, [[trading_day,symbol],...] (the main
//       contract rolls among the folder's contracts); a non-zero "error" with
//       "text" refuses the request: an unknown symbol, a K-line duration a
//       recorded symbol has no rows for (and no finer rows to build it from),
//       a malformed request (answered with ""), a field of the wrong type
//       (answered with the id it carried, or ""), a `length` outside
//       1..kMaxRows, an answer that would hold more than kMaxRows rows, or
//       a subscription to a new series of a client that holds as many as the
//       server allows one client.
// The rows of one answer come in frames of at most kPageRows rows each,
// made as the client reads them.
// The instrument information comes from the catalogue of the package data,
// which the session and the server both load.
// Liveness: a connection that for the server's idle time-out (120 s by
// default) neither sends anything (a request, or a websocket ping of its
// own; answering the server's pings does not count) nor takes anything the
// server sends it is closed; a long message goes out in frames of 64 KB,
// each taken counting. The package's session pings after 3 s of silence.
// When every place of the server is taken, a connection that holds nothing
// (no feed, no request being answered) gives way to a new one; a refused
// upgrade is answered 503 with the cap it met. One client may hold the quote
// feed and the ticks of every symbol, and a bounded number of K-line series
// beyond (--max-feeds).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/market/market_model.h"
#include "vexa/market/recorded_data.h"
#include "vexa/market/trading_calendar.h"

namespace vexa::mdlink {

inline constexpr int64_t kQuoteFeed = -1;
// The most rows one request is answered with (the longest series window).
inline constexpr int32_t kMaxRows = 1 << 18;
// The most rows of one "rows" frame.
inline constexpr int32_t kPageRows = 2048;
// The error of an ack: any refusal, and the one of an answer that would hold
// more than kMaxRows rows (a client that pages its requests asks less).
inline constexpr int32_t kRefusedError = 1;
inline constexpr int32_t kTooManyRowsError = 2;
// The instants of the exchange calendar's years: the server refuses a time
// a request gives (at, after, from, to) outside them, and a client asks
// none outside them.
inline constexpr int64_t kEarliestTime =
    LocalMidnight(DaysFromCivil(market::TradingCalendar::kFirstYear, 1, 1));
inline constexpr int64_t kLatestTime =
    LocalMidnight(DaysFromCivil(market::TradingCalendar::kLastYear + 1, 1, 1)) - 1;

// How many K-lines of `duration` hold a whole trading day (under a day of
// trading): a quote that follows K-lines shows the day so far from them, so
// its feed is answered with, and its session keeps, that many.
inline int32_t RowsOfADay(int64_t duration) {
  return static_cast<int32_t>(std::min<int64_t>(kNanoPerDay / duration + 1, kMaxRows));
}

enum class Op { kSubscribe, kFetch, kRows, kQuote, kAck };

struct Message {
  Op op = Op::kAck;
  std::string id;
  std::string symbol;
  int64_t duration = 0;
  int32_t length = 0;
  std::optional<int64_t> after;
  std::optional<int64_t> at;  // the client's clock (a subscription), the server's (its ack)
  int64_t from = 0;
  int64_t to = 0;
  int64_t grid = 0;                 // a fetch's "grid" (0: every tick)
  std::vector<market::Bar> bars;    // rows of a K-line series
  std::vector<market::Tick> ticks;  // rows of ticks
  market::QuoteData day;            // the day fields of a quote
  int32_t error = 0;
  std::string text;
  bool forming = false;  // an ack's "forming" (see above)
  // An ack's "underlying" and "rolls" (see above): the first entry's
  // symbol is "underlying".
  market::recorded::MainRoll underlyings;
};

// Why a text is not a message of this protocol, as the server's refusal
// says it.
struct DecodeFault {
  std::string id;    // the request's "id", when a field of another type is at fault
  std::string text;  // the refusal's text
};

// Of `ticks` (oldest first), those a backtest stepping by bars on `grid`
// (its steps lie at the starts of the stretches of `grid` from local
// midnight, or at a stretch's last tick) shows: of each stretch its first
// tick, of the ticks after it the first (where the prices after a step at
// the stretch's start open), the first at the highest and at the lowest
// last price and at the lowest ask and highest bid of a book that crossed
// the last price (market::SpanOfTicks), and its last tick. The quote at a
// step (the last tick up to it), the prices between two steps (first,
// highest, lowest, last, so the walk of a bar between them) and the
// bars built from them (volumes telescope over the cumulative volume) are
// those of every tick, in about a twentieth of the rows on a one-minute grid.
// A grid of 0 keeps every tick.
std::vector<market::Tick> TicksOnGrid(std::vector<market::Tick> ticks, int64_t grid);

std::string Encode(const Message& message);
// Nullopt for a text that is not a message of this protocol, `fault` (when
// given) saying why. The texts are strings ("op", "id", "symbol", "text");
// the other fields are whole numbers: a field of another type, or a number
// with a fraction, makes the text no message.
std::optional<Message> Decode(const std::string& text, DecodeFault* fault = nullptr);

}  // namespace vexa::mdlink
