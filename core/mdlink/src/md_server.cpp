#include "vexa/mdlink/md_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "market_rows.h"
#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/mdlink/md_messages.h"
#include "vexa/mdlink/md_protocol.h"
#include "vexa/net/websocket_server.h"

namespace vexa::mdlink {
namespace {

constexpr auto kPushInterval = std::chrono::milliseconds(200);
// How soon an answer paused by a full send queue goes on.
constexpr auto kPaceInterval = std::chrono::milliseconds(5);
// An answer's pages are sent while less than this waits to be written to
// its client, so a long answer holds little memory and a slow reader slows
// its own answer down, not the server.
constexpr std::size_t kPaceBytes = 4 << 20;
// A page of ticks on a fetch's grid this short (a page of a one-minute grid
// holds some 70) is kept from its walk until it is sent, instead of being
// read again: at most kMaxRows / kPageRows pages of it an answer.
constexpr size_t kHeldGridRows = kPageRows / 16;
// How many feeds a push round reads before the requests that came meanwhile
// get their turn: a round of many clients' feeds does not hold up a light
// client's request until it ends.
constexpr std::size_t kRoundFeeds = 256;
// A client's next requests are not read while this many of its requests wait
// behind the one being answered, or kPaceBytes wait to be written to it: a
// client that sends faster than it reads waits in its own socket, and holds
// at most these requests (a frame each) and its send queue of the server's
// memory.
constexpr std::size_t kHeldRequests = 8;
// K-lines outside these are refused: shorter ones hold no more than a tick
// each, longer ones' times would overflow.
constexpr int64_t kShortestDuration = kNanoPerSecond;
constexpr int64_t kLongestDuration = 366 * kNanoPerDay;

// One subscribed series of a client and the time of the last row it got.
struct Feed {
  std::string symbol;
  int64_t duration = 0;
  int64_t last = 0;
  bool quote = false;
  // The day fields last sent, as their text (a quote feed).
  std::string day;
  // The server's time from which the feed may have rows to send: it is not
  // read before (see NextRowDue).
  int64_t due = 0;
};

// A feed waiting for its time: when, the client's serial, the feed's index.
using Due = std::tuple<int64_t, uint64_t, size_t>;

// A series of a push round: symbol, duration, and the row its clients got
// last.
using RoundKey = std::tuple<std::string, int64_t, int64_t>;

// The frames of a series' new rows in a push round, made once and sent to
// every client that follows the series from the same row; `last` is the
// time of the newest row (none: no frame).
struct RoundRows {
  std::vector<std::string> frames;
  int64_t last = 0;
};

// The earliest time after `now` at which a K-line feed read at `now` can
// have a new row. A K-line is sent once complete, at the last instant of its
// span, and spans start on boundaries of its duration from local midnight
// (bars of whole days at local midnight): until the span holding `now` ends,
// no new K-line completes, whatever trades.
int64_t NextBarDue(int64_t duration, int64_t now) {
  const int64_t step = duration % kNanoPerDay == 0 ? kNanoPerDay : duration;
  return (market::BarKey(now + 1, step) + 1) * step - kLocalOffsetNano - 1;
}

// A page of an answer: the last `count` rows complete at `upto`; its rows
// when they are held (see kHeldGridRows).
struct Page {
  int64_t upto = 0;
  int32_t count = 0;
  std::optional<Message> rows;
};

// A request being answered. Its rows are not held: first the pages they
// fall in are found, walking back from the newest row a page at a time,
// then each page is read again when its client's send queue has room,
// oldest first, and the ack follows. A client that does not read thus
// holds the bounds of its pages, not its rows. A subscription's feed
// starts once the ack is sent.
struct Answer {
  std::string symbol;
  int64_t duration = 0;
  int64_t after = std::numeric_limits<int64_t>::min();  // rows after it only
  // The newest `limit` rows; kMaxRows + 1 for a range, refused when it has
  // that many.
  int32_t limit = 0;
  // A fetch's grid: of its ticks, those a replay on it shows (TicksOnGrid).
  int64_t grid = 0;
  bool walked = false;
  int64_t top = 0;  // where the walk goes on: rows at or before it
  int64_t total = 0;
  std::optional<int64_t> newest;  // the time of the newest row
  // Before the walk, the rows it starts after are counted back, a page a
  // turn: the time they are complete at, and how many are left to count.
  // The answer starts after the oldest of them (after the time, without a
  // row).
  std::optional<std::pair<int64_t, int64_t>> seek;
  std::vector<Page> pages;  // newest first: sent from the back
  // The rows of the last page walked, the first to be sent.
  std::optional<Message> held;
  Message ack;
  std::optional<Feed> feed;
};

struct Client {
  std::weak_ptr<net::WebsocketSession> session;
  std::vector<Feed> feeds;
  // Requests in the order they came, waiting behind `answer`.
  std::deque<Message> requests;
  std::optional<Answer> answer;
  // Its next requests are not read (see kHeldRequests).
  bool paused = false;
  // It waits in the line of clients with answers under way (see Turn).
  bool lined = false;
};

Message Refusal(const std::string& id, std::string text, int32_t error = kRefusedError) {
  Message ack;
  ack.op = Op::kAck;
  ack.id = id;
  ack.error = error;
  ack.text = std::move(text);
  return ack;
}

Answer Refused(const std::string& id, std::string text, int32_t error = kRefusedError) {
  Answer answer;
  answer.walked = true;
  answer.ack = Refusal(id, std::move(text), error);
  return answer;
}

size_t RowCount(const Message& rows) {
  return rows.duration == 0 ? rows.ticks.size() : rows.bars.size();
}

int64_t TimeAt(const Message& rows, size_t i) {
  return rows.duration == 0 ? rows.ticks[i].datetime : rows.bars[i].datetime;
}

// Drops the first `count` rows.
void DropOldest(Message& rows, size_t count) {
  if (rows.duration == 0) {
    rows.ticks.erase(rows.ticks.begin(), rows.ticks.begin() + static_cast<ptrdiff_t>(count));
  } else {
    rows.bars.erase(rows.bars.begin(), rows.bars.begin() + static_cast<ptrdiff_t>(count));
  }
}

// The refusal of the first time field of `request` outside the calendar,
// so that no day or bar of it is counted beyond the calendar (or beyond the
// integers); empty when they are all within it.
std::string TimeFault(const Message& request) {
  const std::pair<const char*, std::optional<int64_t>> times[] = {
      {"at", request.at},
      {"after", request.after},
      {"from", request.op == Op::kFetch ? std::optional(request.from) : std::nullopt},
      {"to", request.op == Op::kFetch ? std::optional(request.to) : std::nullopt},
  };
  for (const auto& [field, time] : times) {
    if (time && (*time < kEarliestTime || *time > kLatestTime)) {
      return msg::TimeOutOfRange(market::TradingCalendar::kFirstYear,
                                 market::TradingCalendar::kLastYear, field);
    }
  }
  return {};
}

// Why `request` cannot be served as asked; empty when it can.
std::string Fault(const Message& request) {
  if (request.op != Op::kSubscribe && request.op != Op::kFetch) return msg::kNotARequest;
  if (request.duration < kQuoteFeed || request.duration > kLongestDuration ||
      (request.duration > 0 && request.duration < kShortestDuration))
    return msg::kBadDuration;
  if (request.op == Op::kFetch && request.from > request.to) return msg::kBadRange;
  if (request.grid < 0) return msg::kBadGrid;
  if (request.op == Op::kSubscribe && !request.after &&
      (request.length < 1 || request.length > kMaxRows))
    return msg::kBadLength + std::to_string(kMaxRows);
  return TimeFault(request);
}

}  // namespace

class MdServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(boost::asio::io_context& io, MdServerOptions options)
      : io_(io),
        options_(std::move(options)),
        exchange_(market::SimulatedExchange::Load(options_.run_path, Now())),
        recorded_(options_.data_folder.empty()
                      ? nullptr
                      : std::make_shared<market::recorded::RecordedData>(options_.data_folder,
                                                                         &exchange_->catalogue())),
        rows_(*exchange_, recorded_),
        timer_(io),
        pace_(io) {
    if (recorded_) {
      CoverFolder();
      recorded_->ReadAll();
    }
  }

  void Start() {
    net::WebsocketServerOptions server_options;
    server_options.host = options_.host;
    server_options.port = options_.port;
    server_options.tls = options_.tls;
    server_options.limits = options_.limits;
    std::weak_ptr<Impl> weak = weak_from_this();
    net::WebsocketServer::Callbacks callbacks;
    callbacks.on_open = [weak](const std::shared_ptr<net::WebsocketSession>& session) {
      if (auto self = weak.lock()) self->clients_[session->Serial()].session = session;
    };
    callbacks.on_message = [weak](const std::shared_ptr<net::WebsocketSession>& session,
                                  std::string text) {
      if (auto self = weak.lock()) self->OnMessage(session, text);
    };
    callbacks.on_close = [weak](uint64_t serial) {
      if (auto self = weak.lock()) self->Forget(serial);
    };
    server_ = std::make_unique<net::WebsocketServer>(io_, server_options, std::move(callbacks));
    server_->Start();
    Arm();
  }

  uint16_t Port() const { return server_ ? server_->Port() : 0; }

  void Stop() {
    stopped_ = true;
    timer_.cancel();
    pace_.cancel();
    if (server_) server_->Stop();
    clients_.clear();
    due_.clear();
    line_.clear();
  }

 private:
  // Makes the catalogue hold the contracts of the data folder, of whatever
  // period: each symbol folder it lacks is looked for over the days its file
  // names give (a day "YYYYMMDD", a month "YYYYMM").
  void CoverFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const market::Catalogue& catalogue = exchange_->catalogue();
    for (const auto& exchange : fs::directory_iterator(options_.data_folder, ec)) {
      for (const auto& instrument : fs::directory_iterator(exchange.path(), ec)) {
        const std::string symbol =
            exchange.path().filename().string() + "." + instrument.path().filename().string();
        if (catalogue.IndexOf(symbol) >= 0) continue;
        std::optional<std::pair<int32_t, int32_t>> days;
        for (const auto& series : fs::directory_iterator(instrument.path(), ec)) {
          for (const auto& file : fs::directory_iterator(series.path(), ec)) {
            const std::optional<std::pair<int32_t, int32_t>> span =
                FileDays(file.path().stem().string());
            if (!span) continue;
            days = days ? std::pair(std::min(days->first, span->first),
                                    std::max(days->second, span->second))
                        : *span;
          }
        }
        if (days) exchange_->Cover(LocalMidnight(days->first), LocalMidnight(days->second));
      }
    }
  }

  // The days a data file's name covers: a trading day, or a month.
  static std::optional<std::pair<int32_t, int32_t>> FileDays(const std::string& name) {
    if ((name.size() != 8 && name.size() != 6) ||
        !std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return std::nullopt;
    const int year = std::stoi(name.substr(0, 4));
    const int month = std::stoi(name.substr(4, 2));
    if (year < market::TradingCalendar::kFirstYear || year > market::TradingCalendar::kLastYear ||
        month < 1 || month > 12)
      return std::nullopt;
    if (name.size() == 6)
      return std::pair(DaysFromCivil(year, month, 1),
                       DaysFromCivil(year, month, DaysInMonth(year, month)));
    const int day = std::stoi(name.substr(6, 2));
    if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    return std::pair(DaysFromCivil(year, month, day), DaysFromCivil(year, month, day));
  }

  int64_t Now() const {
    if (options_.start_time == 0) return NowAsEpochNano();
    // From a shared origin: the wall clock (never mocked here) since then.
    if (options_.clock_origin != 0)
      return options_.start_time + (NowAsEpochNano() - options_.clock_origin);
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    return options_.start_time +
           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  }

  void Arm() {
    timer_.expires_after(kPushInterval);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->round_now_ = self->Now();
      self->PushRound();
    });
  }

  // Goes on with the push round after the handlers that are ready (requests
  // read meanwhile among them); the next round is armed once it ends.
  void PushRound() {
    if (stopped_) return;
    if (PushDue()) {
      boost::asio::post(io_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->PushRound();
      });
      return;
    }
    round_rows_.clear();
    round_days_.clear();
    round_due_.clear();
    Arm();
  }

  // Goes on with the answers paused by a full send queue.
  void ArmPace() {
    if (pacing_) return;
    pacing_ = true;
    pace_.expires_after(kPaceInterval);
    pace_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->pacing_ = false;
      // A client paused with its send queue full and no request left reads
      // on once the queue drains; one with answers under way is lined.
      for (auto& [serial, client] : self->clients_) {
        self->Throttle(client);
        self->Line(serial, client);
      }
    });
  }

  // Stops reading the client's requests while it holds enough of the
  // server, and reads on once it has read its answers.
  void Throttle(Client& client) {
    auto session = client.session.lock();
    if (!session) return;
    // A client with feeds or requests holds its place when the connection
    // table is full; one that holds nothing gives way to a new client.
    session->Holds(!client.feeds.empty() || client.answer || !client.requests.empty());
    const bool full =
        client.requests.size() >= kHeldRequests || session->QueuedBytes() >= kPaceBytes;
    if (full != client.paused) {
      client.paused = full;
      if (full) {
        session->PauseReading();
      } else {
        session->ResumeReading();
      }
    }
    if (full) ArmPace();
  }

  // The rows of `feed` after `after` up to `upto`: at most kMaxRows + 1, the
  // newest (see TooMany).
  Message RowsAfter(const Feed& feed, int64_t after, int64_t upto) {
    Message rows;
    rows.op = Op::kRows;
    rows.symbol = feed.symbol;
    rows.duration = feed.duration;
    if (feed.duration == 0) {
      rows.ticks = rows_.TicksAfter(feed.symbol, after, upto);
    } else {
      rows.bars = rows_.BarsAfter(feed.symbol, feed.duration, after, upto);
    }
    return rows;
  }

  // The last `count` rows of `series` complete at `upto`, oldest first.
  Message RowsUpTo(const std::string& symbol, int64_t duration, int64_t upto, int32_t count,
                   bool books = true) {
    Message rows;
    rows.op = Op::kRows;
    rows.symbol = symbol;
    rows.duration = duration;
    if (duration == 0) {
      rows.ticks = rows_.LastTicks(symbol, upto, count, books);
    } else {
      rows.bars = rows_.LastBars(symbol, duration, upto, count);
    }
    return rows;
  }

  // Reads a page further back in the count of the rows `answer` starts
  // after (see Answer::seek); once counted, the answer is checked against
  // the rows an answer holds.
  void Seek(Answer& answer) {
    auto& [upto, left] = *answer.seek;
    const Message rows =
        RowsUpTo(answer.symbol, answer.duration, upto, std::min<int64_t>(left, kPageRows));
    const size_t size = RowCount(rows);
    if (size > 0) {
      answer.after = TimeAt(rows, 0) - 1;
      left -= static_cast<int64_t>(size);
      upto = answer.after;
    }
    if (size > 0 && left > 0) return;
    answer.seek.reset();
    answer = Counted(std::move(answer));
  }

  // Live rows of a subscribed feed, as the clock passes them: read and
  // encoded once a round for all the clients that follow the series from
  // the same row.
  void Push(net::WebsocketSession& session, Feed& feed, int64_t upto) {
    auto [found, fresh] = round_rows_.try_emplace(RoundKey{feed.symbol, feed.duration, feed.last});
    RoundRows& pushed = found->second;
    if (fresh) pushed = NewRows(feed, upto);
    if (pushed.frames.empty()) return;
    feed.last = pushed.last;
    for (const std::string& frame : pushed.frames) session.Send(frame);
  }

  // The frames of the rows of `feed` after its last one up to `upto`.
  RoundRows NewRows(const Feed& feed, int64_t upto) {
    RoundRows pushed;
    Message rows = RowsAfter(feed, feed.last, upto);
    const size_t size = RowCount(rows);
    if (size == 0) return pushed;
    pushed.last = TimeAt(rows, size - 1);
    Message page;
    page.op = Op::kRows;
    page.symbol = rows.symbol;
    page.duration = rows.duration;
    for (size_t begin = 0; begin < size; begin += kPageRows) {
      const size_t end = std::min(size, begin + kPageRows);
      if (rows.duration == 0) {
        page.ticks.assign(rows.ticks.begin() + begin, rows.ticks.begin() + end);
      } else {
        page.bars.assign(rows.bars.begin() + begin, rows.bars.begin() + end);
      }
      pushed.frames.push_back(Encode(page));
    }
    return pushed;
  }

  // Reads the feeds whose time has come by the round's time, each then
  // waiting for its next: a round costs the feeds that can have changed,
  // not every feed held. Reads kRoundFeeds at most; true when some are left.
  bool PushDue() {
    const int64_t now = round_now_;
    for (std::size_t read = 0; read < kRoundFeeds; ++read) {
      if (due_.empty() || std::get<0>(*due_.begin()) > now) return false;
      const auto [at, serial, index] = *due_.begin();
      due_.erase(due_.begin());
      auto found = clients_.find(serial);
      if (found == clients_.end()) continue;
      Feed& feed = found->second.feeds[index];
      if (auto session = found->second.session.lock()) {
        PushDay(*session, feed, now);
        Push(*session, feed, now);
      }
      auto [next, fresh] = round_due_.try_emplace({feed.symbol, feed.duration});
      if (fresh) next->second = NextRowDue(feed, now);
      Schedule(serial, index, feed, next->second);
    }
    return !due_.empty() && std::get<0>(*due_.begin()) <= now;
  }

  // The earliest time after `now` at which a feed read at `now` can have a
  // new row: a tick feed (and a quote feed's day fields, which change at
  // ticks and at the end of the day's sessions) when its symbol's next tick
  // can come, not during breaks, closed days or after its last trading day;
  // a K-line feed when its span ends, or sooner when a recorded bar is
  // complete at a session's close.
  int64_t NextRowDue(const Feed& feed, int64_t now) {
    if (feed.duration > 0) {
      return std::min(NextBarDue(feed.duration, now),
                      rows_.NextRecordedBar(feed.symbol, feed.duration, now));
    }
    return rows_.NextTickDue(feed.symbol, now);
  }

  // Reads feed `index` of client `serial` at the first round from `at` on.
  void Schedule(uint64_t serial, size_t index, Feed& feed, int64_t at) {
    due_.erase(Due{feed.due, serial, index});
    feed.due = at;
    due_.insert(Due{at, serial, index});
  }

  // A closed client: its feeds are read no more.
  void Forget(uint64_t serial) {
    auto found = clients_.find(serial);
    if (found == clients_.end()) return;
    const std::vector<Feed>& feeds = found->second.feeds;
    for (size_t index = 0; index < feeds.size(); ++index) {
      due_.erase(Due{feeds[index].due, serial, index});
    }
    clients_.erase(found);
  }

  // Sends the day fields of a quote feed at the push round's time when they
  // changed: made once a round for all the clients of the series.
  void PushDay(net::WebsocketSession& session, Feed& feed, int64_t now) {
    if (!feed.quote) return;
    auto [found, fresh] = round_days_.try_emplace({feed.symbol, feed.duration});
    if (fresh) found->second = DayText(feed, now);
    SendDay(session, feed, found->second);
  }

  // Sends the day fields `text` of a quote feed when they changed.
  static void SendDay(net::WebsocketSession& session, Feed& feed, const std::string& text) {
    if (!feed.quote || text.empty() || text == feed.day) return;
    feed.day = text;
    session.Send(text);
  }

  // The quote frame of the day fields of `feed` at `now`; empty when the
  // symbol has none.
  std::string DayText(const Feed& feed, int64_t now) {
    const auto day = rows_.DayFields(feed.symbol, now);
    if (!day) return {};
    Message quote;
    quote.op = Op::kQuote;
    quote.symbol = feed.symbol;
    quote.duration = feed.duration;
    quote.day = *day;
    return Encode(quote);
  }

  void OnMessage(const std::shared_ptr<net::WebsocketSession>& session, const std::string& text) {
    Client& client = clients_[session->Serial()];
    DecodeFault decode_fault;
    auto request = Decode(text, &decode_fault);
    if (!request) {
      session->Send(Encode(Refusal(decode_fault.id, decode_fault.text)));
    } else if (const std::string fault = Fault(*request); !fault.empty()) {
      session->Send(Encode(Refusal(request->id, fault)));
    } else {
      client.requests.push_back(std::move(*request));
      // A client with nothing under way is served at once: a light request
      // is answered within this turn.
      if (!client.answer && !client.lined) Serve(client);
      Line(session->Serial(), client);
    }
    Throttle(client);
  }

  static bool Busy(const Client& client) { return client.answer || !client.requests.empty(); }

  // Puts a client with answers under way and room in its send queue at the
  // end of the line of clients served a turn each.
  void Line(uint64_t serial, Client& client) {
    auto session = client.session.lock();
    if (!session || client.lined || !Busy(client)) return;
    if (session->QueuedBytes() >= kPaceBytes) return ArmPace();
    client.lined = true;
    line_.push_back(serial);
    if (turning_) return;
    turning_ = true;
    boost::asio::post(io_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->Turn();
    });
  }

  // Serves the first client of the line a turn (a page of rows read at
  // most), lines it again when it has more, and goes on after the handlers
  // that are ready: the requests read meanwhile are served between the
  // pages of costly answers, so a light client waits for a turn of each
  // busy client, not for their answers.
  void Turn() {
    turning_ = false;
    if (stopped_ || line_.empty()) return;
    const uint64_t serial = line_.front();
    line_.pop_front();
    if (auto found = clients_.find(serial); found != clients_.end()) {
      Client& client = found->second;
      client.lined = false;
      Serve(client);
      Throttle(client);
      Line(serial, client);
    }
    if (line_.empty() || turning_) return;
    turning_ = true;
    boost::asio::post(io_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->Turn();
    });
  }

  // Answers the client's requests in order for a turn: until a page of
  // rows is read (walked or read again to be sent), or its send queue is
  // full. Requests whose rows were read in the walk are answered on.
  void Serve(Client& client) {
    auto session = client.session.lock();
    if (!session) return;
    bool read = false;
    while (Busy(client)) {
      if (!client.answer) {
        if (read) return;
        const Message request = std::move(client.requests.front());
        client.requests.pop_front();
        client.answer = Prepare(*session, client, request);
      }
      Answer& answer = *client.answer;
      try {
        if (!answer.walked) {
          if (read) return;
          read = true;
          if (answer.seek) return Seek(answer);
          if (!Walk(answer)) return;
        }
        while (!answer.pages.empty()) {
          if (session->QueuedBytes() >= kPaceBytes) return;
          Page& page = answer.pages.back();
          const bool held = answer.held || page.rows;
          if (!held && read) return;
          read = read || !held;
          Message rows = answer.held ? std::move(*answer.held)
                         : page.rows
                             ? std::move(*page.rows)
                             : RowsUpTo(answer.symbol, answer.duration, page.upto, page.count);
          answer.held.reset();
          if (rows.duration == 0) rows.ticks = TicksOnGrid(std::move(rows.ticks), answer.grid);
          session->Send(Encode(rows));
          answer.pages.pop_back();
        }
      } catch (const std::exception& e) {
        answer = Refused(answer.ack.id, e.what());
      }
      // The ack tells the server's clock: a client judges the sessions of
      // what it follows by it, and a backtest whether its period lies
      // before it (a fetch gives no row after it).
      if (answer.ack.error == 0) answer.ack.at = Now();
      session->Send(Encode(answer.ack));
      if (answer.feed) Follow(session->Serial(), client, *answer.feed);
      client.answer.reset();
    }
  }

  // Walks on to the next page of `answer`; true once they are all known.
  // An answer with more than kMaxRows rows becomes its refusal; a
  // subscription's feed then starts after its newest row.
  bool Walk(Answer& answer) {
    if (answer.walked) return true;
    if (!WalkPage(answer)) return false;
    answer.walked = true;
    if (answer.total > kMaxRows) {
      answer = TooMany(answer.ack.id);
    } else if (answer.feed && answer.newest) {
      answer.feed->last = *answer.newest;
    }
    return true;
  }

  // Finds the next page of `answer`, back in time, and holds its rows (the
  // last page walked is the first sent); true when no row is left.
  bool WalkPage(Answer& answer) {
    const int32_t want =
        static_cast<int32_t>(std::min<int64_t>(kPageRows, answer.limit - answer.total));
    if (want <= 0) return true;
    // One row more than the page: where the rows before it end.
    // Ticks on a grid get their books once thinned.
    const bool on_grid = answer.grid > 0 && answer.duration == 0;
    Message rows = RowsUpTo(answer.symbol, answer.duration, answer.top, want + 1, !on_grid);
    const size_t size = RowCount(rows);
    size_t first = 0;
    while (first < size && TimeAt(rows, first) <= answer.after) ++first;
    if (first == size) return true;
    if (!answer.newest) answer.newest = TimeAt(rows, size - 1);
    const bool last = size - first <= static_cast<size_t>(want);
    if (!last) {
      // Rows at the time of the row before the page go with it to the next
      // page (unless all do: rows at one instant beyond a page are not
      // sent). A K-line is complete just before the next one starts.
      first = 1;
      while (first < size && TimeAt(rows, first) == TimeAt(rows, 0)) ++first;
      if (first == size) first = 1;
    }
    const int64_t upto = answer.top;
    answer.top = TimeAt(rows, first) - 1;
    DropOldest(rows, first);
    answer.pages.push_back({upto, static_cast<int32_t>(size - first), std::nullopt});
    answer.total += static_cast<int64_t>(size - first);
    if (on_grid) {
      rows.ticks = TicksOnGrid(std::move(rows.ticks), answer.grid);
      rows_.DrawBooks(answer.symbol, &rows.ticks);
      if (rows.ticks.size() <= kHeldGridRows) answer.pages.back().rows = rows;
    }
    answer.held = std::move(rows);
    return last || answer.total >= answer.limit;
  }

  // The answer of a request, its pages still to be walked (a refusal
  // without rows).
  Answer Prepare(net::WebsocketSession& session, const Client& client, const Message& request) {
    try {
      // The catalogue's rule over the instants asked about: a subscriber's
      // clock; from a fetch's start to the server's clock, as a backtest
      // fetches pages of the period it knows the contract in, some before
      // the contract lists.
      const int64_t clock = Now();
      const bool fetch = request.op == Op::kFetch;
      const int64_t upto = fetch ? clock : std::min(request.at.value_or(clock), clock);
      const int64_t from = fetch ? std::min(request.from, clock) : upto;
      if (!rows_.Known(request.symbol, from, upto, clock))
        return Refused(request.id, msg::kUnknownSymbol + request.symbol);
      if (const char* missing = rows_.Missing(request.symbol, request.duration))
        return Refused(request.id, request.symbol + missing);
      Answer answer;
      answer.ack.op = Op::kAck;
      answer.ack.id = request.id;
      answer.symbol = request.symbol;
      answer.duration =
          request.duration == kQuoteFeed ? rows_.FeedDuration(request.symbol) : request.duration;
      answer.ack.duration = answer.duration;
      answer.ack.forming = rows_.Generated(request.symbol);
      answer.ack.underlyings = rows_.UnderlyingsOf(request.symbol);
      const int64_t now = Now();
      answer.top = now;
      answer.limit = kMaxRows + 1;
      if (request.op == Op::kFetch) {
        answer.after = std::max<int64_t>(request.from, 1) - 1;
        // No row lies ahead of the server's clock: a later `to` ends at it.
        answer.top = std::min(request.to, now);
        answer.grid = request.grid;
        Answer counted = Counted(std::move(answer));
        if (request.duration == kQuoteFeed && counted.ack.error == 0)
          SendDayChanges(session, counted, request.from);
        return counted;
      }
      const bool counted = request.duration != kQuoteFeed && answer.duration > 0;
      if (counted && !Holds(client, request.symbol, answer.duration) &&
          KlineSeries(client) >= options_.max_feeds) {
        return Refused(request.id, msg::kTooManyFeeds + std::to_string(options_.max_feeds));
      }
      Feed feed{request.symbol, answer.duration, 0, request.duration == kQuoteFeed, {}, 0};
      SendDay(session, feed, DayText(feed, now));
      // Nothing yet: the rows from now on, a bar still forming included.
      feed.last = now - std::max<int64_t>(feed.duration, 0);
      // A quote that follows K-lines shows the day so far: its feed starts
      // with a day of them.
      const int32_t length = feed.quote && feed.duration > 0
                                 ? std::max(request.length, RowsOfADay(feed.duration))
                                 : request.length;
      if (request.after) {
        answer.after = *request.after;
        feed.last = *request.after;
      } else if (request.at && *request.at < now) {
        // A client whose clock lags: the last rows up to its clock, and every
        // row since (the newest one, when any, moves the feed on).
        answer.after = *request.at;
        answer.seek.emplace(*request.at, length);
      } else {
        answer.limit = length;
      }
      answer.feed = std::move(feed);
      if (answer.seek) return answer;  // counted once its rows are found
      return Counted(std::move(answer));
    } catch (const std::exception& e) {
      return Refused(request.id, e.what());
    }
  }

  // `answer`, or its refusal when it would hold more rows than an answer
  // holds: known from a count of its rows, before a page of them is read.
  Answer Counted(Answer answer) {
    if (answer.limit <= kMaxRows || rows_.CountRows(answer.symbol, answer.duration, answer.after,
                                                    answer.top, kMaxRows) <= kMaxRows)
      return answer;
    return TooMany(answer.ack.id);
  }

  // The day fields of a fetched quote feed as they change over its range,
  // each with the instant it holds from.
  void SendDayChanges(net::WebsocketSession& session, const Answer& answer, int64_t from) {
    Message quote;
    quote.op = Op::kQuote;
    quote.symbol = answer.symbol;
    quote.duration = answer.duration;
    for (const auto& [at, day] : rows_.DayChanges(answer.symbol, from, answer.top)) {
      quote.at = at;
      quote.day = day;
      session.Send(Encode(quote));
    }
  }

  // The refusal of a request whose rows are more than one answer holds.
  static Answer TooMany(const std::string& id) {
    return Refused(id, msg::kTooManyRows + std::to_string(kMaxRows), kTooManyRowsError);
  }

  // The K-line series a client holds beyond its quote feeds: the ones
  // max_feeds bounds. A client has at most one quote feed and one tick
  // feed a symbol, which the catalogue bounds.
  static size_t KlineSeries(const Client& client) {
    return static_cast<size_t>(
        std::count_if(client.feeds.begin(), client.feeds.end(),
                      [](const Feed& feed) { return feed.duration > 0 && !feed.quote; }));
  }

  static bool Holds(const Client& client, const std::string& symbol, int64_t duration) {
    return std::any_of(client.feeds.begin(), client.feeds.end(), [&](const Feed& feed) {
      return feed.symbol == symbol && feed.duration == duration;
    });
  }

  // Adds a subscribed feed, or moves a known one on; either is read at the
  // next round.
  void Follow(uint64_t serial, Client& client, const Feed& feed) {
    for (size_t index = 0; index < client.feeds.size(); ++index) {
      Feed& known = client.feeds[index];
      if (known.symbol == feed.symbol && known.duration == feed.duration) {
        known.last = std::max(known.last, feed.last);
        known.quote = known.quote || feed.quote;
        return Schedule(serial, index, known, 0);
      }
    }
    client.feeds.push_back(feed);
    Schedule(serial, client.feeds.size() - 1, client.feeds.back(), 0);
  }

  boost::asio::io_context& io_;
  MdServerOptions options_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::unique_ptr<market::SimulatedExchange> exchange_;
  std::shared_ptr<market::recorded::RecordedData> recorded_;
  MarketRows rows_;
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer pace_;
  bool pacing_ = false;
  bool stopped_ = false;
  // Clients with answers under way, each served a turn in this order; a
  // turn is posted while `turning_`.
  std::deque<uint64_t> line_;
  bool turning_ = false;
  // The push round under way: its time, and what it read of each series.
  int64_t round_now_ = 0;
  std::map<RoundKey, RoundRows> round_rows_;
  std::map<std::pair<std::string, int64_t>, std::string> round_days_;
  std::map<std::pair<std::string, int64_t>, int64_t> round_due_;  // NextRowDue
  std::unique_ptr<net::WebsocketServer> server_;
  std::map<uint64_t, Client> clients_;
  // Every feed of the clients, by the time it is read next.
  std::set<Due> due_;
};

MdServer::MdServer(boost::asio::io_context& io, MdServerOptions options)
    : impl_(std::make_shared<Impl>(io, std::move(options))) {}

MdServer::~MdServer() {
  Stop();
}

void MdServer::Start() {
  impl_->Start();
}

uint16_t MdServer::Port() const {
  return impl_->Port();
}

void MdServer::Stop() {
  impl_->Stop();
}

}  // namespace vexa::mdlink
