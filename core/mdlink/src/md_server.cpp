#include "vexa/mdlink/md_server.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "market_rows.h"
#include "vexa/base/time.h"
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
constexpr int32_t kRefused = 1;
// Longer K-lines are refused (their times would overflow).
constexpr int64_t kLongestDuration = 366 * kNanoPerDay;

// One subscribed series of a client and the time of the last row it got.
struct Feed {
  std::string symbol;
  int64_t duration = 0;
  int64_t last = 0;
  bool quote = false;
  // The day fields last sent, as their text (a quote feed).
  std::string day;
};

// A request being answered: its rows, sent a page at a time, then the ack;
// a subscription's feed starts once the ack is sent.
struct Answer {
  Message rows;
  size_t sent = 0;
  Message ack;
  std::optional<Feed> feed;

  size_t Size() const { return rows.duration == 0 ? rows.ticks.size() : rows.bars.size(); }
};

struct Client {
  std::weak_ptr<net::WebsocketSession> session;
  std::vector<Feed> feeds;
  // Requests in the order they came; the first is being answered.
  std::deque<Message> requests;
  std::optional<Answer> answer;
};

Message Refusal(const std::string& id, std::string text) {
  Message ack;
  ack.op = Op::kAck;
  ack.id = id;
  ack.error = kRefused;
  ack.text = std::move(text);
  return ack;
}

// Why `request` cannot be served as asked; empty when it can.
std::string Fault(const Message& request) {
  if (request.op != Op::kSubscribe && request.op != Op::kFetch) return msg::kNotARequest;
  if (request.duration < kQuoteFeed || request.duration > kLongestDuration)
    return msg::kBadDuration;
  if (request.op == Op::kFetch && request.from > request.to) return msg::kBadRange;
  if (request.op == Op::kSubscribe && !request.after &&
      (request.length < 1 || request.length > kMaxRows))
    return msg::kBadLength + std::to_string(kMaxRows);
  return {};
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
    if (recorded_) recorded_->ReadAll();
  }

  void Start() {
    net::WebsocketServerOptions server_options;
    server_options.host = options_.host;
    server_options.port = options_.port;
    server_options.tls = options_.tls;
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
      if (auto self = weak.lock()) self->clients_.erase(serial);
    };
    server_ = std::make_unique<net::WebsocketServer>(io_, server_options, std::move(callbacks));
    server_->Start();
    Arm();
  }

  uint16_t Port() const { return server_ ? server_->Port() : 0; }

  void Stop() {
    timer_.cancel();
    pace_.cancel();
    if (server_) server_->Stop();
    clients_.clear();
  }

 private:
  int64_t Now() const {
    if (options_.start_time == 0) return NowAsEpochNano();
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    return options_.start_time +
           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  }

  void Arm() {
    timer_.expires_after(kPushInterval);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->PushAll();
      self->Arm();
    });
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
      for (auto& [serial, client] : self->clients_) self->Serve(client);
    });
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

  // Sends rows [begin, end) of `rows` as one frame.
  static void SendPage(net::WebsocketSession& session, const Message& rows, size_t begin,
                       size_t end) {
    Message page;
    page.op = Op::kRows;
    page.symbol = rows.symbol;
    page.duration = rows.duration;
    if (rows.duration == 0) {
      page.ticks.assign(rows.ticks.begin() + begin, rows.ticks.begin() + end);
    } else {
      page.bars.assign(rows.bars.begin() + begin, rows.bars.begin() + end);
    }
    session.Send(Encode(page));
  }

  static int64_t LastTime(const Message& rows) {
    return rows.duration == 0 ? rows.ticks.back().datetime : rows.bars.back().datetime;
  }

  // Live rows of a subscribed feed, as the clock passes them.
  void Push(net::WebsocketSession& session, Feed& feed, int64_t upto) {
    const Answer out{RowsAfter(feed, feed.last, upto), 0, {}, std::nullopt};
    if (out.Size() == 0) return;
    feed.last = LastTime(out.rows);
    for (size_t begin = 0; begin < out.Size(); begin += kPageRows)
      SendPage(session, out.rows, begin, std::min(out.Size(), begin + kPageRows));
  }

  void PushAll() {
    const int64_t now = Now();
    for (auto& [serial, client] : clients_) {
      auto session = client.session.lock();
      if (!session) continue;
      for (Feed& feed : client.feeds) {
        PushDay(*session, feed, now);
        Push(*session, feed, now);
      }
    }
  }

  // Sends the day fields of a quote feed when they changed.
  void PushDay(net::WebsocketSession& session, Feed& feed, int64_t now) {
    if (!feed.quote) return;
    const auto day = rows_.DayFields(feed.symbol, now);
    if (!day) return;
    Message quote;
    quote.op = Op::kQuote;
    quote.symbol = feed.symbol;
    quote.duration = feed.duration;
    quote.day = *day;
    std::string text = Encode(quote);
    if (text == feed.day) return;
    feed.day = text;
    session.Send(std::move(text));
  }

  void OnMessage(const std::shared_ptr<net::WebsocketSession>& session, const std::string& text) {
    auto request = Decode(text);
    if (!request) return session->Send(Encode(Refusal({}, msg::kMalformedRequest)));
    const std::string fault = Fault(*request);
    if (!fault.empty()) return session->Send(Encode(Refusal(request->id, fault)));
    Client& client = clients_[session->Serial()];
    client.requests.push_back(std::move(*request));
    Serve(client);
  }

  // Answers the client's requests in order, as far as its send queue lets.
  void Serve(Client& client) {
    auto session = client.session.lock();
    if (!session) return;
    while (client.answer || !client.requests.empty()) {
      if (!client.answer) {
        const Message request = std::move(client.requests.front());
        client.requests.pop_front();
        try {
          client.answer = Prepare(*session, request);
        } catch (const std::exception& e) {
          client.answer = Answer{{}, 0, Refusal(request.id, e.what()), std::nullopt};
        }
      }
      Answer& answer = *client.answer;
      while (answer.sent < answer.Size()) {
        if (session->QueuedBytes() >= kPaceBytes) return ArmPace();
        const size_t end = std::min(answer.Size(), answer.sent + kPageRows);
        SendPage(*session, answer.rows, answer.sent, end);
        answer.sent = end;
      }
      session->Send(Encode(answer.ack));
      if (answer.feed) Follow(client, *answer.feed);
      client.answer.reset();
    }
  }

  // The rows and the ack of a request (a refusal without rows).
  Answer Prepare(net::WebsocketSession& session, const Message& request) {
    Answer answer;
    answer.ack.op = Op::kAck;
    answer.ack.id = request.id;
    if (!rows_.Known(request.symbol))
      return Answer{{}, 0, Refusal(request.id, msg::kUnknownSymbol + request.symbol), {}};
    Feed feed{request.symbol, request.duration, 0, request.duration == kQuoteFeed, {}};
    if (feed.quote) feed.duration = rows_.FeedDuration(feed.symbol);
    answer.ack.duration = feed.duration;
    answer.rows.op = Op::kRows;
    answer.rows.symbol = feed.symbol;
    answer.rows.duration = feed.duration;
    const int64_t now = Now();
    if (request.op == Op::kFetch) {
      answer.rows = RowsAfter(feed, std::max<int64_t>(request.from, 1) - 1, request.to);
      return answer.Size() > static_cast<size_t>(kMaxRows) ? TooMany(request) : answer;
    }
    PushDay(session, feed, now);
    if (request.after) {
      answer.rows = RowsAfter(feed, *request.after, now);
      if (answer.Size() > static_cast<size_t>(kMaxRows)) return TooMany(request);
      feed.last = answer.Size() > 0 ? LastTime(answer.rows) : *request.after;
    } else if (feed.duration == 0) {
      answer.rows.ticks = rows_.LastTicks(feed.symbol, now, request.length);
    } else {
      answer.rows.bars = rows_.LastBars(feed.symbol, feed.duration, now, request.length);
    }
    if (!request.after) {
      // Nothing yet: the rows from now on, a bar still forming included.
      feed.last =
          answer.Size() > 0 ? LastTime(answer.rows) : now - std::max<int64_t>(feed.duration, 0);
    }
    answer.feed = std::move(feed);
    return answer;
  }

  // The refusal of a request whose rows are more than one answer holds.
  static Answer TooMany(const Message& request) {
    return Answer{{}, 0, Refusal(request.id, msg::kTooManyRows + std::to_string(kMaxRows)), {}};
  }

  // Adds a subscribed feed, or moves a known one on.
  static void Follow(Client& client, const Feed& feed) {
    for (Feed& known : client.feeds) {
      if (known.symbol == feed.symbol && known.duration == feed.duration) {
        known.last = std::max(known.last, feed.last);
        known.quote = known.quote || feed.quote;
        return;
      }
    }
    client.feeds.push_back(feed);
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
  std::unique_ptr<net::WebsocketServer> server_;
  std::map<uint64_t, Client> clients_;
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
