/*
 * Serves each websocket client the trading phase of the contracts it subscribes to, sending only
 * what changed. Sessions are kept by serial in a map guarded by one mutex. Subscribe and peek
 * messages, the periodic timer, and session opens and closes all meet at that map. Push compares
 * each subscribed symbol's current phase word with the last one sent, and sends the difference
 * only after a peek and while the write queue is short.
 */
#include "vexa/status_feed/trading_status_service.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "vexa/base/json_parse.h"
#include "vexa/base/rapidjson.h"
#include "vexa/base/time.h"
#include "vexa/net/websocket_server.h"
#include "vexa/status_feed/trade_phase.h"

namespace vexa::status_feed {
namespace {

constexpr const char* kPath = "/status";
constexpr std::string_view kSubscribe = "subscribe_trading_status";
constexpr std::string_view kPeek = "peek_message";
// A connection is sent nothing more while this much still waits to be
// written to it, whatever it acknowledges: a client that peeks without
// reading holds at most this and one message. What changed meanwhile goes
// out, as it then stands, once the client has read.
constexpr std::size_t kQueuedBytes = 256 << 10;

// The symbols of a comma-separated list that `known` holds; the others are
// refused without being copied.
template <typename Known>
std::set<std::string, std::less<>> KnownSymbols(std::string_view list, const Known& known) {
  // Duplicates collapse in the set. Example: "A,,B,A" with only A known gives {A}, and the empty
  // item between the commas is looked up and refused like any other.
  std::set<std::string, std::less<>> symbols;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view symbol = list.substr(0, comma);
    if (known.find(symbol) != known.end()) symbols.emplace(symbol);
    if (comma == std::string_view::npos) break;
    // A trailing comma ends the loop on the emptied list.
    list.remove_prefix(comma + 1);
  }
  return symbols;
}

// Statuses come out in the map's symbol order, all inside one data element.
std::string StatusMessage(const std::map<std::string, std::string_view>& statuses) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("aid");
  writer.String("rtn_data");
  writer.Key("data");
  writer.StartArray();
  writer.StartObject();
  writer.Key("trading_status");
  writer.StartObject();
  for (const auto& [symbol, word] : statuses) {
    writer.Key(symbol.c_str(), static_cast<rapidjson::SizeType>(symbol.size()));
    writer.StartObject();
    writer.Key("symbol");
    writer.String(symbol.c_str(), static_cast<rapidjson::SizeType>(symbol.size()));
    writer.Key("trade_status");
    writer.String(word.data(), static_cast<rapidjson::SizeType>(word.size()));
    writer.EndObject();
  }
  writer.EndObject();
  writer.EndObject();
  writer.EndArray();
  writer.EndObject();
  return buffer.GetString();
}

}  // namespace

// Shared ownership lets the timer handler and the cancel posted by Stop keep the object alive
// after the public wrapper has gone.
class TradingStatusService::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(boost::asio::io_context& io, std::chrono::milliseconds tick,
       std::shared_ptr<const market::TradingCalendar> calendar)
      : tick_(tick), timer_(io), calendar_(PhaseCalendar(std::move(calendar))) {
    net::WebsocketServerOptions options;
    options.accept_upgrade = [](const net::HttpRequestView& request) {
      return request.target == kPath;
    };
    server_.emplace(
        io, std::move(options),
        net::WebsocketServer::Callbacks{
            [this](const auto& session) { Opened(session); },
            [this](const auto& session, std::string message) { Received(session, message); },
            [this](uint64_t serial) { Closed(serial); }});
  }

  void Start() {
    server_->Start();
    // The first tick is scheduled once the server is listening; later ticks reschedule themselves.
    Tick();
  }

  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(server_->Port()) + kPath; }

  void SetTradingTime(const std::string& symbol, ContractHours hours) {
    std::lock_guard lock(mutex_);
    // New hours change the phases at the next push, but a symbol refused earlier is taken up only
    // when the client subscribes again.
    trading_times_[symbol] = std::move(hours);
  }

  std::size_t QueuedBytes() const {
    std::lock_guard lock(mutex_);
    std::size_t queued = 0;
    for (const auto& [serial, subscriber] : sessions_) queued += subscriber.session->QueuedBytes();
    return queued;
  }

  std::size_t HeldSymbols() const {
    std::lock_guard lock(mutex_);
    std::size_t held = 0;
    for (const auto& [serial, subscriber] : sessions_) {
      held += subscriber.symbols.size() + subscriber.sent.size();
    }
    return held;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      sessions_.clear();
    }
    // Opened and Closed take mutex_, so the server is stopped only after the lock is released.
    server_->Stop();
    // The cancel is posted to the timer's executor rather than run here; the pending wait then
    // ends with an error and the tick loop stops.
    boost::asio::post(timer_.get_executor(),
                      [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  struct Subscriber {
    std::shared_ptr<net::WebsocketSession> session;
    std::set<std::string, std::less<>> symbols;
    // Holds the last word sent per symbol; the views point at PhaseWord's string literals, which
    // live for the whole program.
    std::map<std::string, std::string_view> sent;
    // It starts true so the first subscription is answered without a peek.
    bool peeked = true;  // may send: the client has taken the last message
  };

  void Tick() {
    timer_.expires_after(tick_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // A cancelled wait ends the loop without rescheduling.
      if (ec) return;
      {
        std::lock_guard lock(self->mutex_);
        if (self->stopped_) return;
        for (auto& [serial, subscriber] : self->sessions_) self->Push(subscriber);
      }
      self->Tick();
    });
  }

  void Opened(const std::shared_ptr<net::WebsocketSession>& session) {
    std::lock_guard lock(mutex_);
    if (!stopped_) sessions_[session->Serial()].session = session;
  }

  void Closed(uint64_t serial) {
    std::lock_guard lock(mutex_);
    sessions_.erase(serial);
  }

  void Received(const std::shared_ptr<net::WebsocketSession>& session, const std::string& text) {
    rapidjson::Document document;
    // Parsing happens before the lock is taken; malformed text or an aid that is missing or not a
    // string is ignored.
    if (!ParseJson(document, text).Ok() || !document.IsObject()) return;
    auto aid = document.FindMember("aid");
    if (aid == document.MemberEnd() || !aid->value.IsString()) return;
    std::string_view word(aid->value.GetString(), aid->value.GetStringLength());
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session->Serial());
    if (found == sessions_.end()) return;
    Subscriber& subscriber = found->second;
    if (word == kPeek) {
      subscriber.peeked = true;
    } else if (word == kSubscribe) {
      auto list = document.FindMember("ins_list");
      if (list == document.MemberEnd() || !list->value.IsString()) return;
      // Only symbols with trading periods are subscribed: a connection holds
      // no more than the symbols the service knows, and what it was sent of
      // symbols it no longer lists is forgotten.
      subscriber.symbols = KnownSymbols(
          std::string_view(list->value.GetString(), list->value.GetStringLength()), trading_times_);
      // Dropping what was sent for unlisted symbols means a symbol listed again later has its
      // status sent anew.
      std::erase_if(subscriber.sent,
                    [&](const auto& entry) { return subscriber.symbols.count(entry.first) == 0; });
    }
    // Any other aid also reaches here and only tries a push.
    Push(subscriber);
  }

  // Sends the statuses that changed since the last message, once the client
  // has taken that one and read what was sent. Called with the mutex held.
  void Push(Subscriber& subscriber) {
    // A client that has not peeked, or whose queue holds 256 KiB or more, waits; the next tick or
    // peek tries again.
    if (!subscriber.peeked || subscriber.session->QueuedBytes() >= kQueuedBytes) return;
    const int64_t now = NowAsEpochNano();
    std::map<std::string, std::string_view> changed;
    for (const std::string& symbol : subscriber.symbols) {
      auto periods = trading_times_.find(symbol);
      std::string_view word =
          PhaseWord(periods == trading_times_.end() ? TradePhase::kNoTrading
                                                    : PhaseAt(periods->second, *calendar_, now));
      auto sent = subscriber.sent.find(symbol);
      // Example: if A was sent CONTINOUS and now reads NOTRADING, and B was never sent, both go
      // into changed; a symbol whose word is unchanged is left out.
      if (sent == subscriber.sent.end() || sent->second != word) changed[symbol] = word;
    }
    // With nothing changed, peeked stays true, so a later change goes out on the next tick without
    // waiting for a peek.
    if (changed.empty()) return;
    for (const auto& [symbol, word] : changed) subscriber.sent[symbol] = word;
    // Nothing more is sent until the client peeks again.
    subscriber.peeked = false;
    subscriber.session->Send(StatusMessage(changed));
  }

  const std::chrono::milliseconds tick_;
  boost::asio::steady_timer timer_;
  std::optional<net::WebsocketServer> server_;
  const std::shared_ptr<const market::TradingCalendar> calendar_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  // The transparent comparator lets KnownSymbols look up by string_view without making a string.
  std::map<std::string, ContractHours, std::less<>> trading_times_;
  std::map<uint64_t, Subscriber> sessions_;
};

TradingStatusService::TradingStatusService(boost::asio::io_context& io,
                                           std::chrono::milliseconds tick,
                                           std::shared_ptr<const market::TradingCalendar> calendar)
    : impl_(std::make_shared<Impl>(io, tick, std::move(calendar))) {}

// Stop runs here too, so the server and the tick loop end with the wrapper even though Impl may
// live on.
TradingStatusService::~TradingStatusService() {
  Stop();
}

void TradingStatusService::Start() {
  impl_->Start();
}

std::string TradingStatusService::Url() const {
  return impl_->Url();
}

void TradingStatusService::SetTradingTime(const std::string& symbol, ContractHours hours) {
  impl_->SetTradingTime(symbol, std::move(hours));
}

std::size_t TradingStatusService::QueuedBytes() const {
  return impl_->QueuedBytes();
}

std::size_t TradingStatusService::HeldSymbols() const {
  return impl_->HeldSymbols();
}

void TradingStatusService::Stop() {
  impl_->Stop();
}

}  // namespace vexa::status_feed
