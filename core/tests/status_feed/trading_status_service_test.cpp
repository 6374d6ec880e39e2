#include "vexa/status_feed/trading_status_service.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/frame_mutator.h"
#include "vexa/base/rapidjson.h"
#include "vexa/net/websocket_client.h"

namespace vexa::status_feed {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPeek = R"({"aid":"peek_message"})";

std::string Subscribe(const std::string& list) {
  return R"({"aid":"subscribe_trading_status", "ins_list":")" + list + R"("})";
}

// A client of the service on an io_context thread, collecting messages.
class Subscriber {
 public:
  explicit Subscriber(const std::string& url,
                      std::vector<std::pair<std::string, std::string>> headers = {})
      : work_(io_.get_executor()), thread_([this] { io_.run(); }) {
    client_ = net::WebsocketClient::Create(
        io_, {.url = url, .headers = std::move(headers)},
        {[this] { Add("open"); }, [this](std::string message) { Add(std::move(message)); },
         [this](std::string reason) { Add("close " + reason); }});
    client_->Connect();
  }
  ~Subscriber() {
    client_->Close();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  void Send(std::string text) { client_->Send(std::move(text)); }
  // The n-th event (0-based), waiting up to `timeout`; empty when none came.
  std::string Event(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return events_.size() > n; });
    return events_.size() > n ? events_[n] : std::string();
  }

 private:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<net::WebsocketClient> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// symbol -> trade_status of one rtn_data message.
std::map<std::string, std::string> Statuses(const std::string& message) {
  rapidjson::Document document;
  document.Parse(message.c_str());
  std::map<std::string, std::string> statuses;
  for (const auto& entry : document["data"][0]["trading_status"].GetObject()) {
    statuses[entry.name.GetString()] = entry.value["trade_status"].GetString();
  }
  return statuses;
}

class TradingStatusServiceTest : public ::testing::Test {
 protected:
  TradingStatusServiceTest() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {
    service_.Start();
    // Trades around the clock on trading days; every test day is one.
    service_.SetTradingTime("SHFE.cu2601", {md::TradingTime{{{"00:00:00", "24:00:00"}}, {}}});
  }
  ~TradingStatusServiceTest() override {
    service_.Stop();
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // What the service holds once it equals `expected`, or after 5 s.
  std::size_t HeldSymbolsOnceEqual(std::size_t expected) const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (service_.HeldSymbols() != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return service_.HeldSymbols();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  TradingStatusService service_{io_, 20ms};
};

TEST_F(TradingStatusServiceTest, AnswersChangesOneMessagePerPeek) {
  service_.SetTradingTime("CZCE.new1", {});  // no trading periods: never trades
  Subscriber client(service_.Url());
  ASSERT_EQ(client.Event(0), "open");
  client.Send(Subscribe("SHFE.cu2601,DCE.unknown"));
  std::string first = client.Event(1);
  ASSERT_FALSE(first.empty());
  auto statuses = Statuses(first);
  // The unknown symbol is refused. The real clock decides: on a day without
  // trading nothing trades.
  EXPECT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses["SHFE.cu2601"] == "CONTINOUS" || statuses["SHFE.cu2601"] == "NOTRADING");

  // Until the client peeks, nothing more is sent.
  client.Send(Subscribe("CZCE.new1,DCE.unknown,SHFE.cu2601"));
  EXPECT_EQ(client.Event(2, 200ms), "");
  client.Send(kPeek);
  // Only what changed: the new symbol.
  EXPECT_EQ(Statuses(client.Event(2)),
            (std::map<std::string, std::string>{{"CZCE.new1", "NOTRADING"}}));
}

// What a connection holds: the known symbols of its last list and the
// statuses sent of them; nothing of the unknown symbols of a list, nothing of
// the symbols an earlier list named, and nothing once it has closed.
TEST_F(TradingStatusServiceTest, HoldsOnlyTheKnownSymbolsOfItsLastList) {
  service_.SetTradingTime("CZCE.new1", {});
  std::string unknown;
  for (int i = 0; i < 20000; ++i) unknown += "DCE.x" + std::to_string(i) + ",";
  {
    Subscriber client(service_.Url());
    ASSERT_EQ(client.Event(0), "open");
    struct Step {
      std::string list;
      std::vector<std::string> answered;  // the symbols of the answer; none: no answer
      std::size_t held;
    };
    const Step steps[] = {
        {unknown + "SHFE.cu2601", {"SHFE.cu2601"}, 2},
        {unknown + "CZCE.new1,SHFE.cu2601", {"CZCE.new1"}, 4},
        {unknown + "CZCE.new1", {}, 2},
        {unknown, {}, 0},
        // Its status was forgotten with the list that dropped it: sent again.
        {"SHFE.cu2601," + unknown, {"SHFE.cu2601"}, 2},
    };
    std::size_t events = 1;
    for (const Step& step : steps) {
      client.Send(Subscribe(step.list));
      client.Send(kPeek);
      if (!step.answered.empty()) {
        std::vector<std::string> answered;
        for (const auto& [symbol, status] : Statuses(client.Event(events++))) {
          answered.push_back(symbol);
        }
        EXPECT_EQ(answered, step.answered);
      }
      // Without an answer the list is read some time after it was sent;
      // each such step changes what is held.
      EXPECT_EQ(HeldSymbolsOnceEqual(step.held), step.held) << step.list.substr(unknown.size());
    }
    EXPECT_EQ(client.Event(events, 100ms), "") << "no answer for a refused symbol";
  }
  EXPECT_EQ(HeldSymbolsOnceEqual(0), 0u);
}

TEST_F(TradingStatusServiceTest, RefusesOtherPaths) {
  std::string url = service_.Url();
  Subscriber client(url.substr(0, url.size() - std::string("/status").size()) + "/other");
  EXPECT_EQ(client.Event(0).rfind("close ", 0), 0u);
}

TEST_F(TradingStatusServiceTest, RefusesUpgradesFromWebPages) {
  Subscriber page(service_.Url(), {{"Origin", "http://evil.example"}});
  EXPECT_EQ(page.Event(0).rfind("close ", 0), 0u) << page.Event(0);
  Subscriber program(service_.Url());
  EXPECT_EQ(program.Event(0), "open");
}

// Garbage, frames nested too deep for a recursive parser and mutated
// requests: the service ignores them and goes on answering.
TEST_F(TradingStatusServiceTest, SurvivesDeepNestingAndSeededGarbage) {
  Subscriber client(service_.Url());
  ASSERT_EQ(client.Event(0), "open");
  service_.SetTradingTime("CZCE.after1", {});
  client.Send(std::string(300'000, '['));
  testing::FrameMutator frames(20261215, {Subscribe("SHFE.cu2601,DCE.unknown"), kPeek,
                                          R"({"aid":"subscribe_trading_status","ins_list":7})"});
  for (int i = 0; i < 1500; ++i) client.Send(frames.Next());
  client.Send(Subscribe("CZCE.after1"));
  client.Send(kPeek);
  bool answered = false;
  for (std::size_t n = 1; !answered; ++n) {
    // The garbage is read before the answer: a loaded machine may take a while.
    const std::string event = client.Event(n, 60s);
    ASSERT_FALSE(event.empty() || event.rfind("close ", 0) == 0) << "event " << n << ": " << event;
    answered = event.find("CZCE.after1") != std::string::npos;
    if (!answered) client.Send(kPeek);
  }
}

// A client on a bare socket that sends what it is told and reads nothing
// after the upgrade: what the service sends it waits in the service.
class SilentClient {
 public:
  SilentClient(boost::asio::io_context& io, uint16_t port) : socket_(io) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    const std::string upgrade =
        "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    boost::asio::write(socket_, boost::asio::buffer(upgrade));
    boost::asio::streambuf head;
    boost::asio::read_until(socket_, head, "\r\n\r\n");
  }
  // One masked text frame, its mask zero.
  void Send(const std::string& text) {
    std::string frame = "\x81";
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xff);
    }
    frame += std::string(4, '\0') + text;
    boost::asio::write(socket_, boost::asio::buffer(frame));
  }

 private:
  boost::asio::ip::tcp::socket socket_;
};

// Clients that peek without reading, and make each subscription new by an
// empty one between: the service sends them nothing more once a little
// waits for them (before: 3 such clients took 40 -> 213 MB in 10 s).
TEST_F(TradingStatusServiceTest, QueuesLittleForClientsThatPeekWithoutReading) {
  constexpr int kSymbols = 1000;
  std::string list;
  for (int i = 0; i < kSymbols; ++i) {
    const std::string symbol = "SHFE.s" + std::to_string(i);
    service_.SetTradingTime(symbol, {md::TradingTime{{{"00:00:00", "24:00:00"}}, {}}});
    list += (i ? "," : "") + symbol;
  }
  const std::string url = service_.Url();
  const auto port = static_cast<uint16_t>(
      std::stoi(url.substr(url.rfind(':') + 1, url.rfind('/') - url.rfind(':') - 1)));
  boost::asio::io_context io;
  std::vector<std::unique_ptr<SilentClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<SilentClient>(io, port));
  // Some 60 KB a message, 24 MB in all when each was queued.
  for (int round = 0; round < 130; ++round) {
    for (auto& client : clients) {
      client->Send(Subscribe(list));
      client->Send(kPeek);
      client->Send(Subscribe(""));
    }
  }
  for (auto& client : clients) client->Send(Subscribe(list));
  // What the service read of them it has answered within a few ticks.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(service_.QueuedBytes(), 3u * (512u << 10));
}

}  // namespace
}  // namespace vexa::status_feed
