// The web GUI's servers seen by a websocket client: one state message after
// connecting and one per browser message after that, Origin, Host and path
// refusals, and a prompt shut-down with a connection open.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/net/websocket_client.h"
#include "web_gui/web_gui.h"
#include "web_gui/web_gui_messages.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFakeProxyPort = 18999;

// What a client saw, in order: "open", "message <text>" or "close".
class Seen {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  bool WaitCount(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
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

class WebGuiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {});
    BuildGui();
    io_thread = std::thread([this] { io.run(); });
  }
  void BuildGui() {
    gui.reset();
    Lumak2::web::WebGuiHooks hooks;
    hooks.start_proxy = [](const std::string&, const std::string&, const std::string&, int) {
      return kFakeProxyPort;
    };
    hooks.print = [this](const std::string& line) { printed.push_back(line); };
    gui = std::make_unique<Lumak2::web::WebGui>(api->GetDataStore(), paused,
                                                Lumak2::web::GuiRun{"acc", "user", "/s.py", "s.py"},
                                                "", hooks);
  }
  void TearDown() override {
    for (auto& client : clients) client->Close();
    // Closed or refused, the clients leave nothing pending: run() returns.
    work.reset();
    io_thread.join();
    gui.reset();
    api->Close();
  }

  void Refresh(int64_t snapshot_time) {
    // A subscription named after the time gives every refresh a changed leaf.
    gui->Refresh(
        [snapshot_time](Lumak2::web::GuiState& state) {
          state.snapshot_time = snapshot_time;
          state.subscribed.push_back({0, "S" + std::to_string(snapshot_time), -1});
        },
        true);
  }

  // An upgrade of `path` on the HTTP server; `host` replaces the Host header
  // the client makes of the address.
  std::shared_ptr<vexa::net::WebsocketClient> Connect(const std::string& path,
                                                      const std::string& origin, Seen& seen,
                                                      const std::string& host = "") {
    vexa::net::WebsocketClientOptions options;
    options.url = "ws://127.0.0.1:" + std::to_string(gui->HttpPort()) + path;
    options.headers = {{"Origin", origin}};
    if (!host.empty()) options.headers.emplace_back("Host", host);
    options.connect_timeout = 5s;
    auto client = vexa::net::WebsocketClient::Create(
        io, options,
        {[&seen] { seen.Add("open"); },
         [&seen](std::string message) { seen.Add("message " + message); },
         [&seen](std::string) { seen.Add("close"); }});
    client->Connect();
    clients.push_back(client);
    return client;
  }

  std::string OwnOrigin() const { return "http://127.0.0.1:" + std::to_string(kFakeProxyPort); }

  std::shared_ptr<vexa::LkApi> api;
  std::atomic<bool> paused{false};
  std::vector<std::string> printed;
  std::unique_ptr<Lumak2::web::WebGui> gui;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread io_thread;
  std::vector<std::shared_ptr<vexa::net::WebsocketClient>> clients;
};

TEST_F(WebGuiServerTest, OneMessageAfterConnectingThenOnePerBrowserMessage) {
  EXPECT_EQ(printed.at(0),
            "网页界面地址: http://127.0.0.1:" + std::to_string(kFakeProxyPort) + "/");
  Refresh(1);
  Seen seen;
  auto client = Connect("/ws", OwnOrigin(), seen);
  ASSERT_TRUE(seen.WaitCount(2)) << ::testing::PrintToString(seen.All());
  EXPECT_EQ(seen.All()[1].rfind(R"(message {"aid":"rtn_data","data":[{"action":)", 0), 0u);
  Refresh(2);  // a change, but the browser has not asked again
  EXPECT_FALSE(seen.WaitCount(3, 500ms));
  client->Send(R"({"aid":"peek_message"})");
  ASSERT_TRUE(seen.WaitCount(3));
  EXPECT_EQ(seen.All()[2],
            R"(message {"aid":"rtn_data","data":[{"subscribed":[{"symbol":"S2"}]}]})")
      << "only the changed leaf";
}

TEST_F(WebGuiServerTest, WaitingBrowserIsAnsweredAtTheNextChange) {
  Refresh(1);
  Seen seen;
  auto client = Connect("/ws", "http://localhost:" + std::to_string(kFakeProxyPort), seen);
  ASSERT_TRUE(seen.WaitCount(2)) << ::testing::PrintToString(seen.All());
  client->Send("anything");  // the content is not read
  EXPECT_FALSE(seen.WaitCount(3, 400ms)) << "nothing changed: the browser waits";
  Refresh(5);
  EXPECT_TRUE(seen.WaitCount(3));
}

// Between two documents the account record may change so often that the
// one the last document was built from is freed and its memory given to a
// newer record: the next document still shows the newest balance.
TEST_F(WebGuiServerTest, DocumentFollowsAnAccountUpdatedManyTimesBetweenRefreshes) {
  const auto store = api->GetDataStore();
  const auto account = [](double balance) {
    auto record = std::make_shared<vexa::future::Account>();
    record->user_key = "acc";
    record->currency = "CNY";
    record->balance = balance;
    return record;
  };
  const auto apply = [&](std::shared_ptr<vexa::future::Account> record) {
    store->ReplaceRecord(std::move(record));
    api->RunOnce(0);
    // As a step that applied queued records: the record an action held is
    // let go once every reader has moved past it.
    store->FreeAppliedActions();
  };
  const auto same_inputs = [](Lumak2::web::GuiState& state) { state.snapshot_time = 1; };
  apply(account(100));
  gui->Refresh(same_inputs, true);
  const auto latest = [&] {
    return static_cast<const void*>(store->readers.front()
                                        ->Nodes<vexa::future::Account>()
                                        .at(vexa::future::AccountBase::MakeKey("acc", 0, "CNY"))
                                        ->latest.get());
  };
  const void* shown = latest();
  Seen seen;
  auto client = Connect("/ws", OwnOrigin(), seen);
  ASSERT_TRUE(seen.WaitCount(2)) << ::testing::PrintToString(seen.All());
  // New records until the newest sits at the address of the one shown,
  // as soon as the allocator hands that memory out again.
  int balance = 100;
  do {
    apply(account(++balance));
  } while (latest() != shown && balance < 200);
  // Past the shortest time between two documents, so that an unforced
  // refresh builds one when its inputs changed.
  std::this_thread::sleep_for(150ms);
  gui->Refresh(same_inputs, false);
  client->Send(R"({"aid":"peek_message"})");
  ASSERT_TRUE(seen.WaitCount(3)) << ::testing::PrintToString(seen.All());
  const std::string shown_balance = std::to_string(balance) + ".0";
  EXPECT_EQ(seen.All()[2],
            R"(message {"aid":"rtn_data","data":[{"trade":{"acc":{"accounts":{"CNY":{"balance":)" +
                shown_balance + R"(}}}},"snapshots":{"1":{"accounts":{"CNY":{"balance":)" +
                shown_balance + "}}}}}]}");
}

TEST_F(WebGuiServerTest, RefusedUpgrades) {
  Refresh(1);
  const std::string port = std::to_string(gui->HttpPort());
  struct Case {
    const char* path;
    std::string origin;
    std::string host;
  };
  const Case cases[] = {
      {"/ws", "http://evil.example.com", ""},
      {"/ws", "http://127.0.0.1:1", ""},
      {"/ws", "", ""},
      {"/other", OwnOrigin(), ""},
      {"/ws", OwnOrigin(), "evil.example:" + port},
      {"/ws", OwnOrigin(), "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (" " + c.origin) + " " + c.host);
    Seen seen;
    Connect(c.path, c.origin, seen, c.host);
    ASSERT_TRUE(seen.WaitCount(1));
    EXPECT_EQ(seen.All(), std::vector<std::string>{"close"});
  }
  Seen seen;
  Connect("/ws", OwnOrigin(), seen, "localhost:" + port);
  ASSERT_TRUE(seen.WaitCount(2));
  EXPECT_EQ(seen.All()[0], "open") << "a loopback name of the server";
}

// The status and body of a GET of `target` on `port` naming `host`
// ("127.0.0.1:<port>" when empty).
std::pair<int, std::string> Get(uint16_t port, const std::string& target,
                                const std::string& host = "") {
  namespace http = boost::beast::http;
  boost::asio::io_context raw;
  boost::beast::tcp_stream stream(raw);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return {response.result_int(), response.body()};
}

// A page of another site whose name resolves here reaches the server by
// that name: refused, as a Host without the server's port.
TEST_F(WebGuiServerTest, HttpRequestsMustNameTheServer) {
  const std::string port = std::to_string(gui->HttpPort());
  struct Case {
    std::string target;
    std::string host;
    std::pair<int, std::string> expected;
  };
  const Case cases[] = {
      {"/url", "evil.example:" + port, {403, "Forbidden"}},
      {"/index.html", "evil.example:" + port, {403, "Forbidden"}},
      {"/url", "evil.example", {403, "Forbidden"}},
      {"/url", "127.0.0.1", {403, "Forbidden"}},
      {"/url", "localhost:" + port, {200, Lumak2::web::kServiceUrlText}},
      {"/url", "", {200, Lumak2::web::kServiceUrlText}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(gui->HttpPort(), c.target, c.host), c.expected) << c.target << " " << c.host;
  }
}

// The files' folder is the one the variable named when the GUI was built:
// the I/O thread never reads the environment, which Python may be changing.
TEST_F(WebGuiServerTest, ServesTheFilesFolderNamedAtConstruction) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("lumak2_web_root_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "index.html") << "<html></html>";
  struct Case {
    const char* name;
    std::optional<std::string> at_construction;
    std::optional<std::string> afterwards;
    int status;
  };
  const Case cases[] = {
      {"set, then unset", folder.string(), std::nullopt, 200},
      {"set, then changed", folder.string(), "/nonexistent", 200},
      {"unset, then set", std::nullopt, folder.string(), 404},
  };
  const auto set_variable = [](const std::optional<std::string>& value) {
    if (value) {
      ::setenv("LUMAK2_WEB_PATH", value->c_str(), 1);
    } else {
      ::unsetenv("LUMAK2_WEB_PATH");
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_variable(c.at_construction);
    BuildGui();
    set_variable(c.afterwards);
    EXPECT_EQ(Get(gui->HttpPort(), "/").first, c.status);
  }
  ::unsetenv("LUMAK2_WEB_PATH");
  std::filesystem::remove_all(folder);
}

TEST_F(WebGuiServerTest, ShutsDownPromptlyWithAConnectionOpen) {
  Refresh(1);
  Seen seen;
  Connect("/ws", OwnOrigin(), seen);
  ASSERT_TRUE(seen.WaitCount(2)) << ::testing::PrintToString(seen.All());
  const auto start = std::chrono::steady_clock::now();
  gui.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(seen.WaitCount(3)) << "the browser sees its connection close";
}

}  // namespace
