// Shared pieces of the websocket tests: an io_context on its own thread, a
// recorder of callbacks that tests wait on with a time-out, and the test CA.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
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
