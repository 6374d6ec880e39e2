// The client's connection: resolve, connect, TLS handshake (verifying the
// peer and its host name), websocket upgrade, then one read loop and one
// write queue, all on one strand. Handlers keep the connection alive until
// they have run; the user's callbacks pass through a gate that Close shuts.
// A connection that ends without a closing handshake destroys its stream, so
// that no operation of the stream (its handshake timer among them) outlives
// it and keeps the io_context busy.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <concepts>
#include <optional>
#include <type_traits>

#include "callback_gate.h"
#include "client_core.h"
#include "tls_context.h"
#include "vexa/net/net_messages.h"
#include "vexa/net/websocket_url.h"
#include "write_queue.h"

namespace vexa::net::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The longest text of a refused upgrade's answer taken as its reason.
constexpr std::size_t kMostReasonBytes = 512;
// The most bytes of a message read at once: a server sending a long message
// slowly is heard at each part.
constexpr std::size_t kReadChunk = 64 << 10;

bool IsIpAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The text of a failed TLS handshake by its reason: a certificate or host
// name that does not verify, no TLS version or cipher suite that both sides
// take (the peer's alert or our own finding), or another failure.
const char* TlsFailure(const beast::error_code& ec) {
  if (ec.category() != asio::error::get_ssl_category()) {
    return msg::kTlsHandshakeFailed;
  }
  switch (ERR_GET_REASON(static_cast<unsigned long>(ec.value()))) {
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
      return msg::kTlsFailed;
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_WRONG_CIPHER_RETURNED:
      return msg::kTlsMismatch;
    default:
      return msg::kTlsHandshakeFailed;
  }
}

std::string HostHeader(const WebsocketUrl& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  return host + ":" + url.port;
}

template <bool kTls>
class ClientConnection : public ClientCore,
                         public std::enable_shared_from_this<ClientConnection<kTls>> {
  using Layer = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
  using Stream = websocket::stream<Layer>;
  using Gate = CallbackGate<WebsocketClient::Callbacks>;

 public:
  ClientConnection(asio::io_context& io, WebsocketUrl url, WebsocketClientOptions options,
                   WebsocketClient::Callbacks callbacks,
                   std::shared_ptr<asio::ssl::context> tls_context, std::string setup_error)
      : strand_(asio::make_strand(io)),
        resolver_(strand_),
        timer_(strand_),
        ping_timer_(strand_),
        tls_context_(std::move(tls_context)),
        url_(std::move(url)),
        options_(std::move(options)),
        setup_error_(std::move(setup_error)),
        gate_(std::move(callbacks)) {
    if constexpr (kTls) {
      ws_.emplace(strand_, *tls_context_);
    } else {
      ws_.emplace(strand_);
    }
  }

  void Connect() override {
    asio::post(strand_, [self = this->shared_from_this()] { self->Start(); });
  }

  void Send(std::string text) override {
    asio::post(strand_, [self = this->shared_from_this(), text = std::move(text)]() mutable {
      self->Enqueue(std::move(text));
    });
  }

  void Close() override {
    gate_.Shut();
    open_ = false;
    asio::post(strand_, [self = this->shared_from_this()] { self->Shutdown(); });
  }

  bool IsOpen() const override { return open_; }

 private:
  void Start() {
    if (closing_ || finished_ || started_) {
      return;
    }
    started_ = true;
    if (!setup_error_.empty()) {
      return Fail(setup_error_);
    }
    timer_.expires_after(options_.connect_timeout);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec && !self->upgraded_) {
        self->Fail(msg::kConnectTimeout);
      }
    });
    resolver_.async_resolve(
        url_.host, url_.port,
        [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
          self->OnResolve(ec, found);
        });
  }

  void OnResolve(beast::error_code ec, const tcp::resolver::results_type& found) {
    if (ec) {
      return Fail(msg::kConnectFailed + ec.message());
    }
    if (!Live()) {
      return;
    }
    beast::get_lowest_layer(*ws_).async_connect(
        found, Tracked([self = this->shared_from_this()](
                           beast::error_code ec, const tcp::endpoint&) { self->OnConnect(ec); }));
  }

  void OnConnect(beast::error_code ec) {
    if (ec) {
      return Fail(msg::kConnectFailed + ec.message());
    }
    if (!Live()) {
      return;
    }
    // Requests are small and answered one by one: without this, a message
    // waits for the peer's delayed acknowledgement of the one before.
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (kTls) {
      auto& tls = ws_->next_layer();
      if (!IsIpAddress(url_.host) &&
          !SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str())) {
        return Fail(msg::kTlsSetupFailed + std::string("SNI"));
      }
      tls.set_verify_callback(asio::ssl::host_name_verification(url_.host));
      tls.async_handshake(asio::ssl::stream_base::client,
                          Tracked([self = this->shared_from_this()](beast::error_code ec) {
                            if (ec) {
                              return self->Fail(TlsFailure(ec) + ec.message());
                            }
                            self->Upgrade();
                          }));
    } else {
      Upgrade();
    }
  }

  void Upgrade() {
    if (!Live()) {
      return;
    }
    beast::get_lowest_layer(*ws_).expires_never();
    // The handshakes' time-out only: the connection pings the server itself
    // (ArmPing), as an operation that keeps the stream until it returns. The
    // websocket library's own pings hold only a weak reference to the stream
    // while the TLS layer writes them in place.
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_->set_option(timeouts);
    ws_->control_callback([this](websocket::frame_type, beast::string_view) { Heard(); });
    ws_->set_option(websocket::stream_base::decorator(
        [headers = options_.headers](websocket::request_type& request) {
          for (const auto& [name, value] : headers) {
            request.set(name, value);
          }
        }));
    ws_->read_message_max(options_.max_message_bytes);
    ws_->async_handshake(
        upgrade_answer_, HostHeader(url_), url_.target,
        Tracked([self = this->shared_from_this()](beast::error_code ec) { self->OnUpgrade(ec); }));
  }

  void OnUpgrade(beast::error_code ec) {
    if (ec) {
      // A server that refuses the upgrade says why in its answer's text
      // (a connection limit it met, say).
      const std::string& why = upgrade_answer_.body();
      return Fail(msg::kUpgradeFailed +
                  (why.empty() || why.size() > kMostReasonBytes ? ec.message() : why));
    }
    if (closing_ || finished_) {
      return;
    }
    timer_.cancel();
    upgraded_ = true;
    open_ = true;
    Heard();
    ArmPing();
    gate_.Pass([](auto& callbacks) {
      if (callbacks.on_open) {
        callbacks.on_open();
      }
    });
    Read();
    if (queue_.Ready()) {
      Write();
    }
  }

  void Read() {
    ws_->async_read_some(buffer_, kReadChunk,
                         Tracked([self = this->shared_from_this()](
                                     beast::error_code ec, std::size_t) { self->OnRead(ec); }));
  }

  void OnRead(beast::error_code ec) {
    if (ec == websocket::error::closed) {
      return Fail(msg::kPeerClosed);
    }
    if (ec) {
      return Fail(msg::kConnectionLost + ec.message());
    }
    if (!Live()) {
      return;
    }
    Heard();
    if (!ws_->is_message_done()) {
      return Read();
    }
    if (ws_->got_text()) {
      std::string message = beast::buffers_to_string(buffer_.data());
      gate_.Pass([&message](auto& callbacks) {
        if (callbacks.on_message) {
          callbacks.on_message(std::move(message));
        }
      });
    }
    buffer_.consume(buffer_.size());
    Read();
  }

  void Enqueue(std::string text) {
    if (closing_ || finished_) {
      return;
    }
    queue_.Push(std::move(text));
    if (upgraded_ && queue_.Ready()) {
      Write();
    }
  }

  void Write() {
    ws_->text(true);
    ws_->async_write(asio::buffer(queue_.Begin()),
                     Tracked([self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->OnWrite(ec);
                     }));
  }

  void OnWrite(beast::error_code ec) {
    queue_.Done();
    if (ec) {
      return Fail(msg::kConnectionLost + ec.message());
    }
    if (queue_.Ready() && !closing_ && Live()) {
      Write();
    }
  }

  void Shutdown() {
    if (closing_) {
      return;
    }
    closing_ = true;
    queue_.Drop();
    timer_.cancel();
    ping_timer_.cancel();
    resolver_.cancel();
    if (upgraded_ && !finished_) {
      ws_->async_close(websocket::close_code::normal,
                       Tracked([self = this->shared_from_this()](beast::error_code) {}));
    } else {
      Release();
    }
  }

  // Ends the connection after a failure; the first reason reaches on_close.
  void Fail(const std::string& reason) {
    if (finished_) {
      return;
    }
    finished_ = true;
    open_ = false;
    queue_.Drop();
    Release();
    gate_.PassLast([&reason](auto& callbacks) {
      if (callbacks.on_close) {
        callbacks.on_close(reason);
      }
    });
  }

  // Cancels every operation still waiting: the connect timer, the resolver,
  // and the stream's: its socket is closed, so each ends with an error, and
  // the stream with its own timers goes once the last of them has returned.
  // Not before: an operation under way reads the stream's layers in place
  // (the TLS layer's buffers), and a websocket operation does not keep the
  // stream alive.
  void Release() {
    timer_.cancel();
    ping_timer_.cancel();
    resolver_.cancel();
    if (ws_ && !released_) {
      released_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
      DropStreamIfIdle();
    }
  }

  void DropStreamIfIdle() {
    if (released_ && operations_under_way_ == 0) {
      ws_.reset();
    }
  }

  // The stream is there and not released.
  bool Live() const { return ws_ && !released_; }

  // Something came from the server: a frame of a message, or a control frame.
  void Heard() {
    heard_ = std::chrono::steady_clock::now();
    pinged_ = false;
  }

  // A silent server is pinged after half the idle time-out, and the
  // connection is lost when not even the answer came within all of it.
  void ArmPing() {
    if (options_.idle_timeout.count() <= 0 || closing_ || !Live()) {
      return;
    }
    ping_timer_.expires_at(heard_ + (pinged_ ? options_.idle_timeout : options_.idle_timeout / 2));
    ping_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) {
        self->OnPingTimer();
      }
    });
  }

  void OnPingTimer() {
    if (closing_ || finished_ || !Live()) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= heard_ + options_.idle_timeout) {
      return Fail(msg::kConnectionLost + beast::error_code(beast::error::timeout).message());
    }
    if (now >= heard_ + options_.idle_timeout / 2 && !pinged_) {
      pinged_ = true;
      // One ping at a time: a ping still being written (a stalled socket)
      // gets no second.
      if (!pinging_) {
        pinging_ = true;
        ws_->async_ping({}, Tracked([self = this->shared_from_this()](beast::error_code) {
                          // A failed write fails the read too, which reports it.
                          self->pinging_ = false;
                        }));
      }
    }
    ArmPing();
  }

  // `handler` as the completion of an operation on the stream, counted while
  // the operation is under way.
  template <typename Handler>
  auto Tracked(Handler handler) {
    ++operations_under_way_;
    return [ self = this->shared_from_this(), handler = std::move(handler) ](
        auto&&... args) mutable requires std::invocable<Handler&, decltype(args)...> {
      --self->operations_under_way_;
      handler(std::forward<decltype(args)>(args)...);
      self->DropStreamIfIdle();
    };
  }

  asio::strand<asio::io_context::executor_type> strand_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  asio::steady_timer ping_timer_;  // ArmPing
  std::shared_ptr<asio::ssl::context> tls_context_;
  std::optional<Stream> ws_;
  websocket::response_type upgrade_answer_;
  beast::flat_buffer buffer_;
  const WebsocketUrl url_;
  const WebsocketClientOptions options_;
  const std::string setup_error_;
  Gate gate_;
  std::atomic<bool> open_{false};
  // Owned by the strand.
  WriteQueue queue_;
  bool started_ = false;
  bool upgraded_ = false;
  bool closing_ = false;
  bool finished_ = false;
  bool released_ = false;
  int operations_under_way_ = 0;
  // The last frame read from the server, answers to pings included; whether
  // it was pinged since, and whether that ping is being written.
  std::chrono::steady_clock::time_point heard_;
  bool pinged_ = false;
  bool pinging_ = false;
};

}  // namespace

std::shared_ptr<ClientCore> MakeClientCore(asio::io_context& io, WebsocketClientOptions options,
                                           WebsocketClient::Callbacks callbacks) {
  std::string error;
  std::optional<WebsocketUrl> url = ParseWebsocketUrl(options.url, &error);
  if (url && url->tls) {
    try {
      auto context = MakeClientContext(options.tls);
      return std::make_shared<ClientConnection<true>>(io, std::move(*url), std::move(options),
                                                      std::move(callbacks), std::move(context),
                                                      std::string());
    } catch (const std::exception& e) {
      error = msg::kTlsSetupFailed + std::string(e.what());
    }
  }
  if (url && !url->tls) {
    return std::make_shared<ClientConnection<false>>(io, std::move(*url), std::move(options),
                                                     std::move(callbacks), nullptr, std::string());
  }
  return std::make_shared<ClientConnection<false>>(io, WebsocketUrl{}, std::move(options),
                                                   std::move(callbacks), nullptr, error);
}

}  // namespace vexa::net::detail
