// Shared pieces of the websocket tests: an io_context on its own thread, a
// recorder of callbacks that tests wait on with a time-out, a raw blocking
// client and the test CA.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexa::net::testing {

// Runs an io_context on a thread of its own until destroyed.
class IoThread {
 public:
  IoThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::io_context& Io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Events seen by callbacks, in order; thread safe.
class Events {
 public:
  void Add(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  // Waits until `done(events)` holds; false after the time-out.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  bool WaitCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitFor([count](const auto& events) { return events.size() >= count; }, timeout);
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A blocking websocket client of the test thread, for what the library's
// own client never does: connect from another local address, send an Origin
// header, stop reading.
struct RawClient {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};

  // The HTTP status of the upgrade answer (101 when it opened; 0 when the
  // server closed the connection before answering), sent with `origin` as
  // its Origin header and from the local address `source`.
  unsigned Open(uint16_t port, std::optional<std::string> origin = std::nullopt,
                const char* source = "127.0.0.1") {
    namespace websocket = boost::beast::websocket;
    using boost::asio::ip::make_address;
    using boost::asio::ip::tcp;
    auto& socket = ws.next_layer();
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(make_address(source), 0));
    socket.connect(tcp::endpoint(make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator([origin](auto& request) {
      if (origin) request.set(boost::beast::http::field::origin, *origin);
    }));
    websocket::response_type response;
    boost::beast::error_code ec;
    ws.handshake(response, "127.0.0.1", "/", ec);
    answer = response.body();
    return response.result_int();
  }
  // The text of the upgrade answer (a refusal's reason).
  std::string answer;

  // Reads until the connection ends; true when it did within `limit`.
  bool EndsWithin(std::chrono::milliseconds limit) {
    boost::beast::get_lowest_layer(ws).non_blocking(false);
    auto done = std::async(std::launch::async, [this] {
      boost::beast::error_code ec;
      while (!ec) {
        boost::beast::flat_buffer buffer;
        ws.read(buffer, ec);
      }
    });
    if (done.wait_for(limit) == std::future_status::ready) return true;
    boost::beast::error_code ignored;
    ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    done.wait();
    return false;
  }
};

// After `gone` closed its connection: a new client opens one in its place
// (tried a while, as the server sees the close a little later).
inline bool TakesThePlaceOf(RawClient& gone, uint16_t port) {
  gone.ws.close(boost::beast::websocket::close_code::normal);
  RawClient next;
  for (int i = 0; i < 50 && next.Open(port) != 101u; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    next.ws.next_layer().close();
  }
  return next.ws.is_open();
}

// A fresh test CA with a server certificate for localhost and 127.0.0.1.
inline std::filesystem::path MakeTestCa(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("vexa_net_" + name + "_" + std::to_string(::getpid()));
  std::string command =
      std::string(LUMAK2_SOURCE_DIR) + "/tests/tls/make_test_ca.sh " + dir.string();
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("make_test_ca.sh failed");
  }
  return dir;
}

inline bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace vexa::net::testing
