// A client engine's remote trade session against a trade desk on a second
// engine, joined by in-process links instead of sockets: login, an order and
// its fill in the client's store, the local simulator still serving local
// accounts, and a dropped connection that comes back by itself.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/exchange/market_data_service.h"
#include "vexa/records/md.h"
#include "vexa/remote/remote_messages.h"
#include "vexa/remote/remote_trade_service.h"
#include "vexa/services/builtin_services.h"
#include "vexa/trade_server/trade_desk.h"
#include "vexa/trading/sim_trade_service.h"

namespace vexa::remote {
namespace {

constexpr int64_t kInSession = 1749607200LL * 1'000'000'000LL;  // 2025-06-11 10:00 +08
// The package data of the source tree: both engines list its instruments,
// whatever LUMAK2_RUN_PATH the test runs with.
constexpr const char* kRunPath = LUMAK2_SOURCE_DIR "/python/lumak2/data";

// Links that hand texts straight to a desk and back, through the client
// engine's io_context as a socket would.
class Loopback {
 public:
  class Link : public TradeLink {
   public:
    Link(Loopback& loop, boost::asio::io_context& io, Callbacks callbacks, uint64_t session)
        : loop_(loop), io_(io), callbacks_(std::move(callbacks)), session_(session) {}
    void Connect() override {
      boost::asio::post(io_, [this] {
        if (!closed_) callbacks_.on_open();
      });
    }
    void Send(std::string text) override {
      if (!closed_) loop_.desk->OnMessage(session_, std::move(text));
    }
    void Close() override { closed_ = true; }
    void Deliver(const std::string& text) {
      boost::asio::post(io_, [this, text] {
        if (!closed_) callbacks_.on_message(text);
      });
    }
    // The server side ends the connection.
    void Drop() {
      boost::asio::post(io_, [this] {
        if (closed_) return;
        closed_ = true;
        loop_.desk->OnClose(session_);
        callbacks_.on_close("peer closed");
      });
    }

   private:
    Loopback& loop_;
    boost::asio::io_context& io_;
    Callbacks callbacks_;
    uint64_t session_;
    bool closed_ = false;
  };

  LinkFactory Factory() {
    return [this](boost::asio::io_context& io, const std::string&, TradeLink::Callbacks callbacks,
                  std::string*) {
      auto link = std::make_shared<Link>(*this, io, std::move(callbacks), ++sessions);
      links[sessions] = link;
      return link;
    };
  }
  void Send(uint64_t session, const std::string& text) {
    if (auto it = links.find(session); it != links.end()) it->second->Deliver(text);
  }

  std::shared_ptr<trade_server::TradeDesk> desk;
  std::map<uint64_t, std::shared_ptr<Link>> links;
  uint64_t sessions = 0;
};

class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MockDateTime(kInSession);
    path_ = (std::filesystem::temp_directory_path() /
             ("remote_session_test_" + std::to_string(::getpid()) + ".db"))
                .string();
    Remove();
    LkApiOptions server_options;
    server_options.run_path = kRunPath;
    ServiceList server_services = services::BuiltinServices(server_options);
    loop_.desk = std::make_shared<vexa::trade_server::TradeDesk>(
        std::make_shared<vexa::trade_server::TradeJournal>(path_),
        // A token names its user and is valid while the identity client says so.
        [this](const std::string& token, const std::string& user) {
          tokens_seen_.push_back(token);
          return valid_tokens_.count(token) > 0 && token.rfind("token-" + user, 0) == 0;
        },
        [this](uint64_t session, const std::string& text) { loop_.Send(session, text); });
    server_services.push_back(loop_.desk);
    server_ = CreateEngine(server_options, nullptr, server_services);

    LkApiOptions client_options;
    client_options.run_path = kRunPath;
    client_options.access_token = "token-dave";
    // The identity client: the token valid now, taken at each login.
    client_options.access_token_source = [this] { return token_now_; };
    ServiceList client_services;
    client_services.push_back(exchange::CreateMarketDataService(client_options));
    client_services.push_back(std::make_shared<RemoteTradeService>(
        std::make_shared<trading::SimTradeService>(), loop_.Factory()));
    client_ = CreateEngine(client_options, nullptr, client_services);
  }
  void TearDown() override {
    client_->Close();
    server_->Close();
    Remove();
  }
  void Remove() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
  }

  void Step() {
    client_->RunOnce(0);
    server_->RunOnce(0);
    loop_.desk->Flush();
  }
  // Steps both engines until `command` is finished.
  void Run(std::shared_ptr<UserCommand> command) {
    client_->SubmitCommand(command);
    for (int i = 0; i < 2000 && command->status != 2; ++i) Step();
    ASSERT_EQ(command->status, 2);
  }
  bool StepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  template <typename R>
  std::shared_ptr<const R> Latest(const std::string& key) {
    auto& nodes = client_->GetDataStore()->readers.front()->Nodes<R>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second->latest;
  }
  std::shared_ptr<future::ReqLogin> FuturesLogin(const std::string& account) {
    auto login = std::make_shared<future::ReqLogin>(account);
    login->backend = future::kBackendRelay;
    login->relay_front_address = "ws://127.0.0.1:1/trade";
    return login;
  }
  // The client's best ask of `symbol`, subscribing its quote first.
  double Ask(const std::string& symbol) {
    auto info = std::make_shared<md::SubscribeObjectInfo>();
    info->symbols = {symbol};
    Run(info);
    const auto& nodes = client_->GetDataStore()->readers.front()->Nodes<md::Instrument>();
    auto node = nodes.find(symbol);
    if (node == nodes.end()) {
      ADD_FAILURE() << symbol << " is not in the client's instrument catalogue";
      return NAN;
    }
    auto quote = std::make_shared<md::SubscribeQuote>();
    quote->instruments.insert(node->second);
    Run(quote);
    if (!node->second->latest) {
      ADD_FAILURE() << symbol << " has no instrument record";
      return NAN;
    }
    return node->second->latest->ask_price[0];
  }

  // Every future::Notice text of the client's store.
  std::vector<std::string> Notices() {
    std::vector<std::string> texts;
    for (const auto& [key, node] :
         client_->GetDataStore()->readers.front()->Nodes<future::Notice>()) {
      if (node->latest) texts.push_back(node->latest->content);
    }
    return texts;
  }
  bool HasNotice(const std::string& text) {
    for (const std::string& notice : Notices()) {
      if (notice.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string token_now_ = "token-dave";
  std::set<std::string> valid_tokens_{"token-dave"};
  std::vector<std::string> tokens_seen_;
  Loopback loop_;
  std::string path_;
  std::shared_ptr<LkApi> server_;
  std::shared_ptr<LkApi> client_;
};

TEST_F(RemoteSessionTest, LoginsAreCheckedAndLocalAccountsStayLocal) {
  auto wrong = FuturesLogin("erin");  // the token names dave
  Run(wrong);
  EXPECT_NE(wrong->error_code, 0);

  auto login = FuturesLogin("dave");
  Run(login);
  ASSERT_EQ(login->error_code, 0) << login->error_text;
  auto content = Latest<future::LoginContent>("dave");
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->IsReady());

  auto local = std::make_shared<future::ReqLogin>("local-sim");
  local->backend = future::kBackendLocalSim;
  Run(local);
  EXPECT_EQ(local->error_code, 0) << local->error_text;
  // Only the simulator opened the local account: the desk never heard of it.
  EXPECT_EQ(loop_.sessions, 2u);
}

TEST_F(RemoteSessionTest, OrdersFillOnTheServerAndReconnectAfterADrop) {
  auto login = FuturesLogin("dave");
  Run(login);
  ASSERT_EQ(login->error_code, 0) << login->error_text;

  // Twenty ticks over the ask the client saw: the two engines step their
  // quotes apart, and the buy must still meet the server's book at once.
  const double limit = Ask("SHFE.cu2508") + 20 * 10.0;
  auto make_order = [limit] {
    auto order = std::make_shared<future::InsertOrder>("dave");
    order->exchange_id = "SHFE";
    order->instrument_id = "cu2508";
    order->direction = future::Direction::kBuy;
    order->offset = future::Offset::kOpen;
    order->price_type = future::PriceType::kLimit;
    order->limit_price = limit;
    order->volume = 1;
    order->volume_condition = future::OrderVolumeCondition::kAny;
    order->time_condition = future::OrderTimeCondition::kGfd;
    return order;
  };
  auto order = make_order();
  Run(order);
  ASSERT_EQ(order->error_code, 0) << order->error_text;
  auto record = Latest<future::Order>(future::Order::MakeKey("dave", order->order_id));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, future::OrderStatus::kFinished);
  EXPECT_EQ(record->volume_left, 0);

  loop_.links.at(loop_.sessions)->Drop();
  auto notice_with = [this](const std::string& text) {
    for (const auto& [key, node] :
         client_->GetDataStore()->readers.front()->Nodes<future::Notice>()) {
      if (node->latest && node->latest->content.find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(StepUntil([&] { return notice_with("正在重新连接"); }, std::chrono::seconds(2)));
  ASSERT_TRUE(StepUntil([&] { return notice_with("已恢复"); }, std::chrono::seconds(5)));

  // The order survives on the new connection, and new orders go through.
  auto again = make_order();
  Run(again);
  EXPECT_EQ(again->error_code, 0) << again->error_text;
  EXPECT_NE(again->order_id, order->order_id);
}

// A login again after a drop a day on carries the token the identity client
// gives then, not the first login's (a token lives a day).
TEST_F(RemoteSessionTest, EachLoginTakesTheTokenValidThen) {
  auto login = FuturesLogin("dave");
  Run(login);
  ASSERT_EQ(login->error_code, 0) << login->error_text;
  valid_tokens_ = {"token-dave-2"};
  token_now_ = "token-dave-2";
  loop_.links.at(loop_.sessions)->Drop();
  ASSERT_TRUE(StepUntil([&] { return HasNotice(msg::kReconnected); }, std::chrono::seconds(10)));
  EXPECT_EQ(tokens_seen_, (std::vector<std::string>{"token-dave", "token-dave-2"}));
}

// A login again that the server refuses is the end of the account's
// session, and says so: a notice, an error raised from the engine step that
// learns it (once), and every later request of the account fails with the
// same text, without a new connection.
TEST_F(RemoteSessionTest, ALoginAgainRefusedSaysSoAndFailsLaterRequests) {
  auto login = FuturesLogin("dave");
  Run(login);
  ASSERT_EQ(login->error_code, 0) << login->error_text;
  valid_tokens_.clear();
  loop_.links.at(loop_.sessions)->Drop();
  const std::string lost = std::string("账户 dave ") + msg::kReloginRefused + msg::kBadToken;
  std::vector<std::string> raised;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (raised.empty() && std::chrono::steady_clock::now() < end) {
    try {
      Step();
    } catch (const std::runtime_error& e) {
      raised.push_back(e.what());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(raised, std::vector<std::string>{lost});
  EXPECT_NO_THROW(Step());
  EXPECT_TRUE(HasNotice(std::string(msg::kReloginRefused) + msg::kBadToken));

  const uint64_t links = loop_.sessions;
  auto order = std::make_shared<future::InsertOrder>("dave");
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2508";
  order->direction = future::Direction::kBuy;
  order->offset = future::Offset::kOpen;
  order->price_type = future::PriceType::kAny;
  order->volume = 1;
  Run(order);
  EXPECT_EQ(order->error_text, lost);
  EXPECT_EQ(loop_.sessions, links);
}

}  // namespace
}  // namespace vexa::remote
