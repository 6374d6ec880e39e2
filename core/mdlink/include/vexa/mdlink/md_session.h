// The market-data session: when the engine is given a market-data address
// (`_md_url`), it replaces the embedded simulated exchange as the server of
// the subscription commands 20001-20004. It connects to a market-data server
// (vexa/mdlink/md_protocol.h) on the engine's io_context, asks it for the
// rows of every subscribed series and quote feed, and keeps them in a
// recorded-data set from which the market-data service builds the quote,
// K-line and tick records through its usual apply path. Instrument
// information comes from the catalogue of the package data.
//
// "md_session" is 1 while the connection is up and 0 after it dropped. A
// lost connection is retried with a growing back-off, with a notice in the
// log (the API shows the user the changes of "md_session"); once back, every series is asked again
// from its last row on, so no row is lost or repeated. In a backtest each series is fetched a page
// (a stretch of time) at a time, the next page asked while the clock replays the one before; the
// backtest clock waits at the end of the rows at hand (ReadyUntil), and the rows it has passed are
// let go, so a period of any length runs in bounded memory. A backtest that steps by bars asks
// its quote feeds' ticks on the grid it steps on (see TicksOnGrid): about a twentieth of them on a
// one-minute grid, with the same quotes, bars and fills.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa/engine/engine_service.h"
#include "vexa/exchange/market_data_service.h"
#include "vexa/market/recorded_data.h"
#include "vexa/mdlink/md_protocol.h"

namespace vexa::net {
class WebsocketClient;
}

namespace vexa::mdlink {

class MdSession : public EngineService, public std::enable_shared_from_this<MdSession> {
 public:
  MdSession(std::shared_ptr<exchange::MarketDataService> market,
            std::shared_ptr<market::recorded::RecordedData> rows);
  ~MdSession() override;

  const char* Name() const override { return "md_session"; }
  // Throws std::runtime_error when the address is refused.
  void Start(EngineContext& context) override;
  bool Poll(EngineContext& context) override;
  void Stop() override;
  // A backtest: whether every series asked holds its rows up to `t` (or
  // to the end of the period); when not, the pages up to it are asked.
  // Throws std::runtime_error naming the server when they are not and the
  // server has been out of reach for kServerGoneAfter: the backtest ends
  // instead of waiting for ever; and when `t` lies after the clock of a
  // server that answered a page before its end (a server whose clock stands
  // inside the period has no row after it): the period is not cut short
  // without a word.
  static constexpr std::chrono::seconds kServerGoneAfter{30};
  bool ReadyFor(int64_t t);

 private:
  struct Request {
    std::shared_ptr<UserCommand> command;
    int32_t pending = 0;
    int32_t error = 0;
    std::string text;
    // A quote subscription: a quote feed without rows refuses it (a K-line
    // series asks its symbol's quote feed too, for the bar forming).
    bool quote = false;
    // Futures of a quote subscription whose first session comes after a
    // backtest's period: known ahead, they show no prices for the whole run,
    // as on the simulated exchange, and their feeds without rows refuse
    // nothing.
    std::vector<std::string> listing_later;
  };
  // One series asked of the server; `duration` is kQuoteFeed for a quote
  // feed until the server names the series it serves.
  struct Series {
    std::string symbol;
    int64_t asked = 0;
    std::optional<int64_t> duration;
    int32_t length = 1;
    // A backtest's pages: the rows complete by `fetched_to` are held, the
    // next page starts at `next_from` and covers `span` of time; `asking`
    // while a page is on its way; `needed`: the clock a command waits to
    // see covered; `failed`: refused, it holds no clock.
    int64_t fetched_to = 0;
    int64_t next_from = 0;
    int64_t span = 0;
    int64_t needed = 0;
    bool asking = false;
    bool failed = false;
    // Counts the times its pages were asked again from the look-back (the
    // replay's grid grew finer): a page asked before is not moved on from.
    int32_t round = 0;
  };
  // A request to the server waiting for its answer, and the commands that
  // wait with it: the one that asked and those that asked the same series
  // again meanwhile.
  struct Outstanding {
    std::vector<std::shared_ptr<Request>> requests;
    Message message;
    size_t series = 0;
    int32_t round = 0;  // the series' round it was asked in
  };

  void OnCommand(const std::shared_ptr<UserCommand>& command);
  // Asks for one series on behalf of `request` (once per series); a series
  // still being asked makes `request` wait for that answer.
  void Ask(const std::shared_ptr<Request>& request, const std::string& symbol, int64_t duration,
           int32_t length);
  void Send(const Message& message);
  // A backtest: asks the next page of series `index`, on behalf of
  // `requests` (none: a page asked ahead of the clock).
  void FetchPage(size_t index, std::vector<std::shared_ptr<Request>> requests);
  // A backtest's page answered: true when `outstanding` was asked again
  // (a shorter page, or the next one the requests wait for).
  bool PageAnswered(const Message& ack, Outstanding& outstanding);
  // A backtest: asks the next page of each series whose rows ahead of the
  // clock run short.
  void FetchAhead();
  // A backtest: the grid a quote feed's ticks are fetched on, the one the
  // replay steps on: 0 (every tick) once a tick series is asked, else the
  // one of the bar starts of every K-line series asked (see
  // exchange::MarketDataService::WatchedNow).
  int64_t ReplayGrid() const;
  // A backtest whose replay grid `before` grew finer: the quote feeds of
  // ticks are fetched again from the look-back on the new grid, `request`
  // waiting for them; the rows at hand stay (the new ones fill in between).
  void RefetchOnFinerGrid(int64_t before, const std::shared_ptr<Request>& request);
  void Connect();
  void OnOpen();
  void OnMessage(const std::string& text);
  void OnClose(const std::string& reason);
  // Logs a notice; the user sees the drops and recoveries through the
  // "md_session" record.
  void Notice(const std::string& text, const std::string& reason = {});
  // Marks the quote feed of `symbol` answered in the rows: from when on a
  // moment without a quote lies before its first prices. `at`: the clock
  // the subscription was asked at, when it was.
  void MarkAnswered(const std::string& symbol, std::optional<int64_t> at);
  // Starts the time-out of the commands waiting for the request being
  // answered again, when rows of its symbol arrive (`rows_of`) or the
  // request before it was answered (null): an answer that keeps arriving (a
  // backtest's long page, a subscription of thousands of quotes)
  // is not cut off, one that stops still times out, whatever other feeds
  // push meanwhile.
  void KeepWaiting(const std::string* rows_of);
  // The bars forming of an intraday K-line series of generated prices
  // longer than a minute take their whole minutes from the one-minute bars
  // (a minute's extremes may lie between its ticks): its requests ask
  // these along and wait for them too.
  void AskMinutesAlong(const Outstanding& outstanding);
  // How many rows of a series the session keeps of those its clock has
  // passed: the longest window asked of it, at least kKeptRows, a day of
  // K-lines that feed a quote (its day so far); nullopt for a series not
  // asked for, whose rows are not kept. Rows still ahead of the clock are
  // all kept (a backtest's also those of the last day it went through).
  std::optional<size_t> KeptRows(const std::string& symbol, int64_t duration) const;

  std::shared_ptr<exchange::MarketDataService> market_;
  std::shared_ptr<market::recorded::RecordedData> rows_;
  EngineContext* context_ = nullptr;
  std::string url_;
  int64_t backtest_start_ = 0;
  int64_t backtest_end_ = 0;
  bool backtest_ = false;
  std::shared_ptr<net::WebsocketClient> client_;
  std::unique_ptr<boost::asio::steady_timer> retry_;
  std::chrono::milliseconds backoff_{0};
  bool open_ = false;
  bool was_open_ = false;
  // A connection attempt is under way.
  bool connecting_ = false;
  // Since when the server is out of reach (the connection dropped, or the
  // first attempt failed); unset while connected.
  std::optional<std::chrono::steady_clock::time_point> lost_since_;
  std::optional<bool> published_;
  uint64_t next_id_ = 0;
  std::vector<Series> series_;
  // A backtest: the server's clock when it answered a page that ends
  // after it, the earliest such; no row after it can come.
  std::optional<int64_t> server_clock_cut_;
  // A backtest: the instant the clock waits to reach.
  int64_t wanted_ = std::numeric_limits<int64_t>::min();
  // By id: the server answers in the order asked, so the first is the one
  // being answered.
  std::map<uint64_t, Outstanding> outstanding_;
  std::vector<std::shared_ptr<Request>> done_;
};

}  // namespace vexa::mdlink
