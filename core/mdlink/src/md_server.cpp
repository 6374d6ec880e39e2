#include "vexa/mdlink/md_server.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <vector>

#include "market_rows.h"
#include "vexa/mdlink/md_messages.h"
#include "vexa/mdlink/md_protocol.h"
#include "vexa/net/websocket_server.h"
#include "vexa/time.h"

namespace vexa::mdlink {
namespace {

constexpr auto kPushInterval = std::chrono::milliseconds(200);
constexpr int32_t kRefused = 1;

// One subscribed series of a client and the time of the last row it got.
struct Feed {
  std::string symbol;
  int64_t duration = 0;
  int64_t last = 0;
  bool quote = false;
  // The day fields last sent, as their text (a quote feed).
  std::string day;
};

struct Client {
  std::weak_ptr<net::WebsocketSession> session;
  std::vector<Feed> feeds;
};

}  // namespace

class MdServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(boost::asio::io_context& io, MdServerOptions options)
      : io_(io),
        options_(std::move(options)),
        exchange_(md::sim::SimulatedExchange::Load(options_.run_path, Now())),
        recorded_(options_.data_folder.empty()
                      ? nullptr
                      : std::make_shared<md::recorded::RecordedData>(options_.data_folder,
                                                                     &exchange_->catalogue())),
        rows_(*exchange_, recorded_),
        timer_(io) {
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

  // Sends the rows of `feed` after its last one, up to `upto`.
  void Push(net::WebsocketSession& session, Feed& feed, int64_t after, int64_t upto) {
    Message rows;
    rows.op = Op::kRows;
    rows.symbol = feed.symbol;
    rows.duration = feed.duration;
    if (feed.duration == 0) {
      rows.ticks = rows_.TicksAfter(feed.symbol, after, upto);
      if (rows.ticks.empty()) return;
      feed.last = rows.ticks.back().datetime;
    } else {
      rows.bars = rows_.BarsAfter(feed.symbol, feed.duration, after, upto);
      if (rows.bars.empty()) return;
      feed.last = rows.bars.back().datetime;
    }
    session.Send(Encode(rows));
  }

  void PushAll() {
    const int64_t now = Now();
    for (auto& [serial, client] : clients_) {
      auto session = client.session.lock();
      if (!session) continue;
      for (Feed& feed : client.feeds) {
        PushDay(*session, feed, now);
        Push(*session, feed, feed.last, now);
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
    const auto request = Decode(text);
    if (!request || (request->op != Op::kSubscribe && request->op != Op::kFetch)) return;
    Message ack;
    ack.op = Op::kAck;
    ack.id = request->id;
    try {
      Answer(*session, *request, ack);
    } catch (const std::exception& e) {
      ack.error = kRefused;
      ack.text = e.what();
      session->Send(Encode(ack));
    }
  }

  // Sends the rows of a request, then its acknowledgement.
  void Answer(net::WebsocketSession& session, const Message& request, Message& ack) {
    if (!rows_.Known(request.symbol)) {
      ack.error = kRefused;
      ack.text = msg::kUnknownSymbol + request.symbol;
      return session.Send(Encode(ack));
    }
    Feed feed{request.symbol, request.duration, 0, request.duration == kQuoteFeed, {}};
    if (feed.quote) feed.duration = rows_.FeedDuration(feed.symbol);
    ack.duration = feed.duration;
    const int64_t now = Now();
    if (request.op == Op::kFetch) {
      Feed once = feed;
      Push(session, once, request.from - 1, request.to);
      return session.Send(Encode(ack));
    }
    PushDay(session, feed, now);
    if (request.after) {
      feed.last = *request.after;
      Push(session, feed, feed.last, now);
    } else {
      const int32_t length = std::max(request.length, 1);
      Message rows;
      rows.op = Op::kRows;
      rows.symbol = feed.symbol;
      rows.duration = feed.duration;
      if (feed.duration == 0) {
        rows.ticks = rows_.LastTicks(feed.symbol, now, length);
        if (!rows.ticks.empty()) feed.last = rows.ticks.back().datetime;
      } else {
        rows.bars = rows_.LastBars(feed.symbol, feed.duration, now, length);
        if (!rows.bars.empty()) feed.last = rows.bars.back().datetime;
      }
      if (!rows.ticks.empty() || !rows.bars.empty()) session.Send(Encode(rows));
      // Nothing yet: the rows from now on, a bar still forming included.
      if (rows.ticks.empty() && rows.bars.empty())
        feed.last = now - std::max<int64_t>(feed.duration, 0);
    }
    session.Send(Encode(ack));
    auto& feeds = clients_[session.Serial()].feeds;
    for (Feed& known : feeds) {
      if (known.symbol == feed.symbol && known.duration == feed.duration) {
        known.last = std::max(known.last, feed.last);
        known.quote = known.quote || feed.quote;
        return;
      }
    }
    feeds.push_back(feed);
  }

  boost::asio::io_context& io_;
  MdServerOptions options_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::unique_ptr<md::sim::SimulatedExchange> exchange_;
  std::shared_ptr<md::recorded::RecordedData> recorded_;
  MarketRows rows_;
  boost::asio::steady_timer timer_;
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
