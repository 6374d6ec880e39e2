// One accepted socket of the server: an HTTP connection answering requests
// until a websocket upgrade turns it into a session. Everything of a socket
// runs on its own strand.
#include <algorithm>
#include <atomic>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <optional>
#include <type_traits>

#include "server_core.h"
#include "vexa/base/freed_memory.h"
#include "vexa/net/net_messages.h"
#include "write_queue.h"

namespace vexa::net::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

// How long a TLS handshake or an HTTP request may take, and how long an idle
// HTTP connection stays open (on a server with logins, no longer than its
// login deadline from the TCP accept).
constexpr std::chrono::seconds kHttpTimeout{30};
// How long a refused connection may take to send its request before it is
// answered with its refusal (else closed).
constexpr std::chrono::seconds kRefusalTimeout{5};
// The most bytes written to a client in one write: a long message goes out
// in frames of this size, each taken counting as the client's activity, so
// that a reader that takes a long answer slowly is not idle.
constexpr std::size_t kWriteChunk = 64 << 10;
// How long the websocket handshake may take, and how long a session may stay
// silent (or ConnectionLimits' idle time-out, when shorter): the server pings
// it after half this time and drops it when not even the answer arrives. A
// session whose reading is paused is not timed out so: its client's answer
// to a ping waits behind the requests it already sent. ConnectionLimits'
// idle time-out and login deadline hold for every session, paused or not.
constexpr std::chrono::seconds kHandshakeTimeout{30};
constexpr std::chrono::seconds kIdleTimeout{120};
// The most bytes of a message read at once: a client sending a long message
// slowly is heard at each part.
constexpr std::size_t kReadChunk = 64 << 10;

// The handshakes' time-out only: the session pings its client itself (see
// Ping), as an operation that keeps the stream until it returns. The
// websocket library's own pings hold only a weak reference to the stream
// while the TLS layer writes them in place, so a session freed with one in
// flight had its stream read after it was freed.
websocket::stream_base::timeout SessionTimeouts() {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHandshakeTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  return timeouts;
}

HttpRequestView MakeView(const Request& request) {
  HttpRequestView view;
  view.method = std::string(request.method_string());
  view.target = std::string(request.target());
  for (const auto& field : request) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    view.headers[name] = std::string(field.value());
  }
  view.body = request.body();
  return view;
}

template <class Layer>
void CloseSocket(Layer& layer) {
  beast::error_code ignored;
  beast::get_lowest_layer(layer).socket().close(ignored);
}

template <bool kTls>
using Layer = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

template <bool kTls>
class ServerSession : public WebsocketSession,
                      public ServerConnection,
                      public std::enable_shared_from_this<ServerSession<kTls>> {
 public:
  ServerSession(std::shared_ptr<ServerCore> core, Layer<kTls>&& layer, Request request,
                HttpRequestView view, std::string address, Clock::time_point accepted)
      : core_(std::move(core)),
        ws_(std::move(layer)),
        guard_(ws_.get_executor()),
        request_(std::move(request)),
        view_(std::move(view)),
        address_(std::move(address)),
        serial_(core_->NextSerial()),
        opened_(accepted),
        active_(Clock::now()) {}

  uint64_t Serial() const override { return serial_; }
  const HttpRequestView& UpgradeRequest() const override { return view_; }
  const std::string& Address() const override { return address_; }

  void Send(std::string text) override {
    unsent_ += text.size();
    asio::post(ws_.get_executor(),
               [self = this->shared_from_this(), text = std::move(text)]() mutable {
                 self->Enqueue(std::move(text));
               });
  }

  std::size_t QueuedBytes() const override { return unsent_; }

  void PauseReading() override {
    asio::dispatch(ws_.get_executor(), [self = this->shared_from_this()] { self->paused_ = true; });
  }

  void ResumeReading() override {
    asio::dispatch(ws_.get_executor(), [self = this->shared_from_this()] {
      self->paused_ = false;
      if (self->accepted_ && !self->reading_ && !self->closing_ && !self->ended_) {
        // The silence counts from now: the client's answers waited unread.
        self->Heard();
        self->Read();
      }
    });
  }

  void LoggedIn() override {
    logged_in_ = true;
    holds_ = true;
  }

  void Holds(bool holds) override { holds_ = holds; }

  bool HoldsSomething() const override { return holds_ || logged_in_; }

  void Close() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->Shutdown(); });
  }

  void GiveWay() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->End(); });
  }

  // Its place in the table taken (ServerCore::Upgrade): answers the upgrade.
  void Accept() {
    ws_.set_option(SessionTimeouts());
    // A ping of the client's own shows it is there; its answers to the
    // server's pings do not (any idle socket gives them).
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      Heard();
      if (kind == websocket::frame_type::ping) {
        active_ = Clock::now();
      }
    });
    ws_.read_message_max(core_->Options().max_message_bytes);
    // The login deadline counts from the TCP accept, the handshake included.
    ArmGuard();
    ws_.async_accept(
        request_, [self = this->shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec || closing_) {
      return End();
    }
    accepted_ = true;
    active_ = Clock::now();
    Heard();
    ArmGuard();
    core_->AddSession(this->shared_from_this());
    core_->Gate().Pass([this](auto& callbacks) {
      if (callbacks.on_open) {
        callbacks.on_open(this->shared_from_this());
      }
    });
    Read();
    if (queue_.Ready()) {
      Write();
    }
  }

  void Read() {
    reading_ = true;
    ws_.async_read_some(
        buffer_, kReadChunk,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      reading_ = false;
      return End();
    }
    Heard();
    if (!ws_.is_message_done()) {
      return Read();
    }
    active_ = Clock::now();
    if (!ws_.got_text()) {
      // The protocols' messages are text: a binary one is answered by the
      // closing handshake with "unsupported data" and why, not passed over
      // in silence.
      buffer_.consume(buffer_.size());
      reading_ = false;
      return Shutdown({websocket::close_code::unknown_data, msg::kBinaryFrameClosed});
    }
    std::string message = beast::buffers_to_string(buffer_.data());
    core_->Gate().Pass([this, &message](auto& callbacks) {
      if (callbacks.on_message) {
        callbacks.on_message(this->shared_from_this(), std::move(message));
      }
    });
    buffer_.consume(buffer_.size());
    // The read ends only here: a handler that pauses and resumes reading
    // (a server whose send queue drained while it answered) must not start
    // a second read on the buffer this one still holds.
    reading_ = false;
    if (!paused_) {
      Read();
    }
  }

  void Enqueue(std::string text) {
    if (closing_ || ended_) {
      unsent_ -= text.size();
      return;
    }
    if (queue_.Cost() + WriteQueue::CostOf(text) > core_->Options().limits.max_queued_bytes) {
      unsent_ -= text.size();
      core_->Notice(msg::kSlowReaderDropped + Peer());
      End();
      // The queue held megabytes: they go back to the system, not only to
      // the allocator.
      return ReturnFreedMemory();
    }
    queue_.Push(std::move(text));
    if (accepted_ && queue_.Ready()) {
      Write();
    }
  }

  // "address:port" of the client, for notices.
  std::string Peer() {
    beast::error_code ec;
    const auto endpoint = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    if (ec) {
      return std::to_string(serial_);
    }
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  }

  // Writes the next frame of the message being written (see kWriteChunk).
  void Write() {
    const std::string& text = queue_.Begin();
    const std::size_t size = std::min(kWriteChunk, text.size() - written_);
    const bool last = written_ + size == text.size();
    ws_.text(true);
    ws_.async_write_some(last, asio::buffer(text.data() + written_, size),
                         [self = this->shared_from_this(), size, last](
                             beast::error_code ec, std::size_t) { self->OnWrite(ec, size, last); });
  }

  void OnWrite(beast::error_code ec, std::size_t size, bool last) {
    written_ += size;
    // A message whose session closes is not written on.
    if (last || ec || closing_) {
      written_ = 0;
      DropCounted([this] { queue_.Done(); });
    }
    if (ec) {
      return End();
    }
    active_ = Clock::now();
    if (closing_) {
      return;
    }
    if (!last || queue_.Ready()) {
      Write();
    }
  }

  void Shutdown(const websocket::close_reason& reason = websocket::close_code::normal) {
    if (closing_ || ended_) {
      return;
    }
    closing_ = true;
    DropCounted([this] { queue_.Drop(); });
    if (accepted_) {
      // The closing handshake reads (and drops) what the client still sends
      // up to its answer, then ends the socket in order.
      ws_.async_close(reason,
                      [self = this->shared_from_this()](beast::error_code) { self->End(); });
    } else {
      CloseSocket(ws_.next_layer());
    }
  }

  void End() {
    if (ended_) {
      return;
    }
    ended_ = true;
    guard_.cancel();
    DropCounted([this] { queue_.Drop(); });
    core_->Remove(serial_);
    CloseSocket(ws_.next_layer());
    if (accepted_) {
      core_->Gate().Pass([this](auto& callbacks) {
        if (callbacks.on_close) {
          callbacks.on_close(serial_);
        }
      });
    }
  }

  // The next check of the idle time-out and the login deadline, when either
  // is set (ConnectionLimits), and of the session's silence once accepted.
  void ArmGuard() {
    const ConnectionLimits& limits = core_->Options().limits;
    std::optional<Clock::time_point> due;
    auto at_most = [&due](Clock::time_point at) { due = due ? std::min(*due, at) : at; };
    if (limits.idle_timeout.count() > 0) {
      at_most(active_ + limits.idle_timeout);
    }
    if (limits.login_deadline.count() > 0 && !logged_in_) {
      at_most(opened_ + limits.login_deadline);
    }
    if (accepted_ && !closing_) {
      // Paused, the session is looked at again after a while.
      at_most(reading_ ? KeepAliveDue() : Clock::now() + SilenceLimit() / 2);
    }
    if (!due || ended_) {
      return;
    }
    guard_.expires_at(*due);
    guard_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) {
        self->OnGuard();
      }
    });
  }

  void OnGuard() {
    if (ended_) {
      return;
    }
    const ConnectionLimits& limits = core_->Options().limits;
    const Clock::time_point now = Clock::now();
    if (limits.login_deadline.count() > 0 && !logged_in_ &&
        now >= opened_ + limits.login_deadline) {
      core_->Notice(msg::kNotLoggedInClosed + Peer());
      return End();
    }
    if (limits.idle_timeout.count() > 0 && now >= active_ + limits.idle_timeout) {
      core_->Notice(msg::kIdleClosed + Peer());
      return End();
    }
    if (accepted_ && reading_ && !closing_) {
      if (now >= heard_ + SilenceLimit()) {
        return End();
      }
      if (now >= KeepAliveDue()) {
        Ping();
      }
    }
    ArmGuard();
  }

  // The longest silence of a reading session (see kIdleTimeout).
  std::chrono::milliseconds SilenceLimit() const {
    const std::chrono::milliseconds idle = core_->Options().limits.idle_timeout;
    return idle.count() > 0 ? std::min<std::chrono::milliseconds>(idle, kIdleTimeout)
                            : kIdleTimeout;
  }

  // When a silent session is pinged, or, pinged already, dropped.
  Clock::time_point KeepAliveDue() const {
    return heard_ + (pinged_ ? SilenceLimit() : SilenceLimit() / 2);
  }

  // Something came from the client: a frame of a message, or a control frame.
  void Heard() {
    heard_ = Clock::now();
    pinged_ = false;
  }

  // The keep-alive ping, one at a time; its handler holds the session, so
  // the stream stays until the ping's write has returned.
  void Ping() {
    pinged_ = true;
    if (pinging_) {
      return;
    }
    pinging_ = true;
    ws_.async_ping({}, [self = this->shared_from_this()](beast::error_code ec) {
      self->pinging_ = false;
      if (ec) {
        self->End();
      }
    });
  }

  // Runs `drop` on the queue and takes the bytes it released off the count.
  template <class Drop>
  void DropCounted(Drop&& drop) {
    const std::size_t before = queue_.Bytes();
    drop();
    unsent_ -= before - queue_.Bytes();
  }

  std::shared_ptr<ServerCore> core_;
  websocket::stream<Layer<kTls>> ws_;
  asio::steady_timer guard_;  // ArmGuard
  Request request_;
  const HttpRequestView view_;
  const std::string address_;
  const uint64_t serial_;
  beast::flat_buffer buffer_;
  // Owned by the strand.
  WriteQueue queue_;
  std::size_t written_ = 0;  // the bytes of the message being written sent
  std::atomic<std::size_t> unsent_{0};
  bool accepted_ = false;
  bool closing_ = false;
  bool ended_ = false;
  bool reading_ = false;  // a read is pending
  bool paused_ = false;   // PauseReading: no next read until ResumeReading
  // Thread safe: marked by the owner (LoggedIn, Holds).
  std::atomic<bool> logged_in_{false};
  std::atomic<bool> holds_{false};
  // The TCP accept.
  const Clock::time_point opened_;
  // The last message or ping read from the client, or message it took.
  Clock::time_point active_;
  // The last frame read from the client, answers to pings included; whether
  // it was pinged since, and whether that ping is being written.
  Clock::time_point heard_;
  bool pinged_ = false;
  bool pinging_ = false;
};

template <bool kTls>
class HttpConnection : public ServerConnection,
                       public std::enable_shared_from_this<HttpConnection<kTls>> {
 public:
  HttpConnection(std::shared_ptr<ServerCore> core, Layer<kTls>&& layer, std::string address,
                 std::string refusal)
      : core_(std::move(core)),
        stream_(std::move(layer)),
        address_(std::move(address)),
        refusal_(std::move(refusal)),
        serial_(core_->NextSerial()),
        accepted_(Clock::now()) {}

  void Run() {
    if (refusal_.empty() &&
        !core_->AddConnection(serial_, this->shared_from_this(), address_, accepted_)) {
      ended_ = true;
      return CloseSocket(stream_);
    }
    if constexpr (kTls) {
      Expire();
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) {
                                  return self->End();
                                }
                                self->Read();
                              });
    } else {
      Read();
    }
  }

  void Close() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->End(); });
  }

  bool HoldsSomething() const override { return false; }

  void GiveWay() override { Close(); }

 private:
  // The time-out of the next step (TLS handshake, request, answer): a
  // refused connection's few seconds from its accept, else kHttpTimeout,
  // and on a server with logins no later than the login deadline.
  void Expire() {
    const auto login = core_->Options().limits.login_deadline;
    Clock::time_point due = Clock::now() + kHttpTimeout;
    if (!refusal_.empty()) {
      due = accepted_ + kRefusalTimeout;
    } else if (login.count() > 0) {
      due = std::min(due, accepted_ + login);
    }
    beast::get_lowest_layer(stream_).expires_at(due);
  }

  void Read() {
    parser_.emplace();
    parser_->body_limit(core_->Options().max_message_bytes);
    Expire();
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec || ended_) {
      return End();
    }
    Request request = parser_->release();
    if (!refusal_.empty()) {
      HttpResponse refusal;
      refusal.status = 503;
      refusal.content_type = "text/plain; charset=utf-8";
      refusal.body = refusal_;
      return Respond(refusal, request.version(), false);
    }
    HttpRequestView view = MakeView(request);
    if (websocket::is_upgrade(request)) {
      bool accepted = false;
      const bool from_page = request.find(http::field::origin) != request.end();
      core_->Gate().Pass([&](auto&) {
        if (from_page && !core_->Options().browser_clients) {
          return;
        }
        const auto& filter = core_->Options().accept_upgrade;
        accepted = !filter || filter(view);
      });
      if (!accepted) {
        HttpResponse refusal;
        refusal.status = 403;
        return Respond(refusal, request.version(), false);
      }
      ended_ = true;
      beast::get_lowest_layer(stream_).expires_never();
      auto session = std::make_shared<ServerSession<kTls>>(
          core_, std::move(stream_), std::move(request), std::move(view), address_, accepted_);
      if (!core_->Upgrade(serial_, session->Serial(), session)) {
        // Its place went to another connection meanwhile, or the server
        // stopped.
        return session->GiveWay();
      }
      return session->Accept();
    }
    HttpResponse response;
    bool served = core_->Gate().Pass([&](auto&) {
      if (const auto& handler = core_->Options().http_handler) {
        response = handler(view);
      }
    });
    if (!served) {
      response.status = 503;
    }
    Respond(response, request.version(), served && request.keep_alive());
  }

  void Respond(const HttpResponse& response, unsigned version, bool keep_alive) {
    response_.emplace();
    response_->version(version);
    response_->result(static_cast<unsigned>(response.status));
    response_->set(http::field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) {
      response_->set(name, value);
    }
    response_->body() = response.body;
    response_->keep_alive(keep_alive);
    response_->prepare_payload();
    http::async_write(
        stream_, *response_,
        [self = this->shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
          if (ec || !keep_alive) {
            return self->End();
          }
          self->Read();
        });
  }

  void End() {
    if (ended_) {
      return;
    }
    ended_ = true;
    if (refusal_.empty()) {
      core_->Remove(serial_);
    } else {
      core_->RefusalEnded();
    }
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    CloseSocket(stream_);
  }

  std::shared_ptr<ServerCore> core_;
  Layer<kTls> stream_;
  const std::string address_;
  const std::string refusal_;  // see ServePlain
  const uint64_t serial_;
  const Clock::time_point accepted_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  bool ended_ = false;
};

}  // namespace

void ServePlain(const std::shared_ptr<ServerCore>& core, tcp::socket socket,
                const std::string& address, const std::string& refusal) {
  std::make_shared<HttpConnection<false>>(core, beast::tcp_stream(std::move(socket)), address,
                                          refusal)
      ->Run();
}

void ServeTls(const std::shared_ptr<ServerCore>& core, tcp::socket socket,
              const std::shared_ptr<asio::ssl::context>& tls_context, const std::string& address,
              const std::string& refusal) {
  std::make_shared<HttpConnection<true>>(
      core, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls_context), address, refusal)
      ->Run();
}

}  // namespace vexa::net::detail
