// The answer to a login on the desk, driven with protocol messages and no
// sockets: the account's records go out in pages of a bounded size, each
// flush builds a bounded amount of them for all logins together, a session
// that has not taken its pages gets no more, the reply comes after the last
// page, and a login while the account is restored after a restart waits for
// the restore, which reads a bounded amount per step.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "trade_server/desk_engine.h"
#include "trade_server/scratch_journal.h"
#include "vexa/base/time.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/md.h"
#include "vexa/remote/remote_messages.h"
#include "vexa/services/builtin_services.h"
#include "vexa/simulator/sim_messages.h"
#include "vexa/trade_server/trade_desk.h"

namespace vexa::trade_server {
namespace {

// 2025-06-11 10:00 in Beijing: a Wednesday inside the day session.
constexpr int64_t kInSession = 1749607200LL * 1'000'000'000LL;
constexpr const char* kFuture = "SHFE.cu2508";
// A page stops at the first record that takes its stored text to the
// bound: one record and the message's envelope may go beyond it.
constexpr std::size_t kPageSlack = 2 << 10;

struct Sent {
  uint64_t session;
  int flush;  // the flush that sent it
  std::size_t bytes;
  remote::TradeMessage message;
};

// One server run whose sessions may be slow readers: `unread` gives the
// bytes each session has not taken.
class PagedDesk {
 public:
  explicit PagedDesk(const std::string& journal_path) {
    desk_ = TestDesk(journal_path, [this](uint64_t session, const std::string& text) {
      auto message = remote::DecodeMessage(text, nullptr);
      ASSERT_TRUE(message) << text;
      sent.push_back({session, flushes_, text.size(), *message});
    });
    desk_->PaceBy([this](uint64_t session) { return unread[session]; });
    engine_ = EngineWithDesk(desk_);
  }
  ~PagedDesk() { engine_->Close(); }

  // Queues `m` from `session` for the next step; returns its request number.
  int64_t Queue(uint64_t session, remote::TradeMessage m) {
    m.req = ++req_;
    desk_->OnMessage(session, remote::EncodeMessage(m));
    return m.req;
  }
  void Step() {
    engine_->RunOnce(0);
    desk_->Flush();
    ++flushes_;
  }
  int Flushes() const { return flushes_; }
  // The session's connection closed.
  void Close(uint64_t session) { desk_->OnClose(session); }
  // The index in `sent` of the reply to `req`, stepping until it comes;
  // -1 when it does not within `steps`.
  int Reply(int64_t req, int steps = 2000) {
    for (int i = 0; i <= steps; ++i) {
      for (size_t k = 0; k < sent.size(); ++k) {
        if (sent[k].message.type == remote::kReplyType && sent[k].message.req == req) {
          return static_cast<int>(k);
        }
      }
      if (i < steps) Step();
    }
    return -1;
  }
  // Sends `m` and steps until its reply.
  remote::TradeMessage Request(uint64_t session, remote::TradeMessage m) {
    const int at = Reply(Queue(session, std::move(m)));
    EXPECT_GE(at, 0) << "no reply";
    return at < 0 ? remote::TradeMessage{} : sent[at].message;
  }
  double Ask() { return Quote().ask_price[0]; }
  double Bid() { return Quote().bid_price[0]; }

  std::vector<Sent> sent;
  std::map<uint64_t, std::size_t> unread;

 private:
  md::Instrument Quote() {
    auto& nodes = engine_->GetDataStore()->readers.front()->Nodes<md::Instrument>();
    auto it = nodes.find(kFuture);
    return it == nodes.end() || !it->second->latest ? md::Instrument{} : *it->second->latest;
  }

  std::shared_ptr<TradeDesk> desk_;
  std::shared_ptr<LkApi> engine_;
  int64_t req_ = 0;
  int flushes_ = 0;
};

remote::TradeMessage Login(const std::string& user) {
  remote::TradeMessage m;
  m.type = remote::kLoginType;
  m.user_id = m.account = user;
  m.token = "good-" + user;
  return m;
}

remote::TradeMessage Order(const std::string& account, future::Direction direction,
                           future::Offset offset, double price) {
  remote::TradeMessage m;
  m.type = remote::kInsertType;
  m.account = account;
  future::InsertOrder c(account);
  c.exchange_id = "SHFE";
  c.instrument_id = "cu2508";
  c.direction = direction;
  c.offset = offset;
  c.price_type = future::PriceType::kLimit;
  c.limit_price = price;
  c.volume = 1;
  c.volume_condition = future::OrderVolumeCondition::kAny;
  c.time_condition = future::OrderTimeCondition::kGfd;
  m.futures_order.push_back(c);
  return m;
}

// An account's history written to the journal directly: its account,
// `orders` finished orders "h-<n>" and a trade of each of the first
// `trades` of them.
void FillJournal(const std::string& path, const std::string& account, int orders, int trades) {
  remote::RecordBatch batch;
  batch.futures_accounts.emplace_back();
  batch.futures_accounts.back().user_key = account;
  batch.futures_accounts.back().user_id = account;
  for (int i = 0; i < orders; ++i) {
    future::Order o;
    o.user_key = o.user_id = account;
    o.exchange_id = "SHFE";
    o.instrument_id = "cu2508";
    o.order_id = o.exchange_order_id = "h-" + std::to_string(i);
    o.direction = future::Direction::kBuy;
    o.offset = future::Offset::kOpen;
    o.status = future::OrderStatus::kFinished;
    o.volume_orign = 1;
    batch.futures_orders.push_back(o);
  }
  for (int i = 0; i < trades; ++i) {
    future::Trade t;
    t.user_key = t.user_id = account;
    t.exchange_id = "SHFE";
    t.instrument_id = "cu2508";
    t.order_id = t.exchange_trade_id = "h-" + std::to_string(i);
    t.volume = 1;
    t.price = 70000;
    batch.futures_trades.push_back(t);
  }
  TradeJournal(path).Commit({{account, batch}});
}

// A securities account's history written to the journal directly: its
// account and `orders` finished orders "h-<n>".
void FillStockJournal(const std::string& path, const std::string& account, int orders) {
  remote::RecordBatch batch;
  batch.securities_accounts.emplace_back();
  batch.securities_accounts.back().user_key = account;
  batch.securities_accounts.back().available = 5'000'000;
  for (int i = 0; i < orders; ++i) {
    security::Order o;
    o.user_key = o.user_id = account;
    o.exchange_id = "SSE";
    o.instrument_id = "510050";
    o.order_id = "h-" + std::to_string(i);
    o.status = security::OrderStatus::kFinished;
    o.volume_orign = 100;
    batch.securities_orders.push_back(o);
  }
  TradeJournal(path).Commit({{account, batch}});
}

remote::TradeMessage StockLogin(const std::string& user) {
  remote::TradeMessage m = Login(user);
  m.market = remote::Market::kSecurities;
  m.account = user + "-sim-securities";
  return m;
}

remote::TradeMessage FundBuy(const std::string& account, const std::string& order_id) {
  remote::TradeMessage m;
  m.type = remote::kInsertType;
  m.market = remote::Market::kSecurities;
  m.account = account;
  security::InsertOrder c(account);
  c.order_id = order_id;
  c.exchange_id = "SSE";
  c.instrument_id = "510050";
  c.price_type = security::PriceType::kAny;
  c.volume = 100;
  m.securities_order.push_back(c);
  return m;
}

// The order and trade ids that reached `session`, in the order they came.
struct Seen {
  std::vector<std::string> orders;
  std::vector<std::string> trades;
};
Seen SeenBy(const std::vector<Sent>& sent, uint64_t session) {
  Seen seen;
  for (const Sent& s : sent) {
    if (s.session != session || s.message.type != remote::kRecordsType) continue;
    for (const auto& o : s.message.records.futures_orders) seen.orders.push_back(o.order_id);
    for (const auto& t : s.message.records.futures_trades) {
      seen.trades.push_back(t.exchange_trade_id);
    }
  }
  return seen;
}

std::vector<std::string> Ids(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back("h-" + std::to_string(i));
  return ids;
}

constexpr int kOrders = 4000;
constexpr int kTrades = 3000;

class LoginSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { MockDateTime(kInSession); }
  ScratchJournal journal_{"login_snapshot_test"};
  const std::string path_ = journal_.path();
};

// Every record reaches the session once, in the order the journal took
// them, in pages of the bounded size, all before the login's reply.
TEST_F(LoginSnapshotTest, PagesCarryEveryRecordBeforeTheReply) {
  FillJournal(path_, "alice", kOrders, kTrades);
  PagedDesk run(path_);
  const int reply = run.Reply(run.Queue(1, Login("alice")));
  ASSERT_GE(reply, 0);
  EXPECT_EQ(run.sent[reply].message.error_code, 0);
  int pages = 0;
  for (int k = 0; k < static_cast<int>(run.sent.size()); ++k) {
    const Sent& s = run.sent[k];
    if (s.message.type != remote::kRecordsType) continue;
    ++pages;
    EXPECT_LT(k, reply);
    EXPECT_LE(s.bytes, TradeDesk::kPageBytes + kPageSlack);
  }
  EXPECT_GT(pages, 4);
  const Seen seen = SeenBy(run.sent, 1);
  EXPECT_EQ(seen.orders, Ids(kOrders));
  EXPECT_EQ(seen.trades, Ids(kTrades));
}

// Many logins to a large account, some pipelined on one connection, while
// another account trades: each flush builds a bounded amount of pages, the
// other account's request is answered in the flush that takes it, and
// logins on one connection share one snapshot.
TEST_F(LoginSnapshotTest, LoginFloodLeavesOtherAccountsServed) {
  FillJournal(path_, "alice", kOrders, kTrades);
  PagedDesk run(path_);
  ASSERT_EQ(run.Request(9, Login("bob")).error_code, 0);
  std::vector<int64_t> logins;
  for (uint64_t session = 1; session <= 4; ++session) {
    for (int again = 0; again < 3; ++again) logins.push_back(run.Queue(session, Login("alice")));
  }
  run.Step();  // the restore of alice's account begins
  const int first_flush = run.Flushes();
  remote::TradeMessage cancel;
  cancel.type = remote::kCancelType;
  cancel.account = "bob";
  cancel.order_id = "none";
  const int64_t other = run.Queue(9, cancel);
  for (int64_t login : logins) ASSERT_GE(run.Reply(login), 0);
  const int answered = run.Reply(other, 0);
  ASSERT_GE(answered, 0);
  EXPECT_LE(run.sent[answered].flush, first_flush + 1);

  std::map<int, std::size_t> built;  // snapshot bytes by flush
  for (const Sent& s : run.sent) {
    if (s.message.type == remote::kRecordsType && s.flush > first_flush) {
      built[s.flush] += s.bytes;
    }
  }
  EXPECT_GT(built.size(), 4u);
  for (const auto& [flush, bytes] : built) {
    EXPECT_LE(bytes, TradeDesk::kStepBytes + TradeDesk::kPageBytes + kPageSlack) << flush;
  }
  for (uint64_t session = 1; session <= 4; ++session) {
    const Seen seen = SeenBy(run.sent, session);
    EXPECT_EQ(seen.orders, Ids(kOrders)) << session;
    EXPECT_EQ(seen.trades, Ids(kTrades)) << session;
  }
}

// The first login of a securities account after a restart restores its
// book page by page: another account's request is answered meanwhile, and
// the book holds every order of the journal, the last page's too.
TEST_F(LoginSnapshotTest, SecuritiesAccountIsRestoredInPages) {
  const std::string account = "erin-sim-securities";
  FillStockJournal(path_, account, kOrders);
  PagedDesk run(path_);
  ASSERT_EQ(run.Request(9, Login("bob")).error_code, 0);
  const int64_t login = run.Queue(1, StockLogin("erin"));
  run.Step();  // the restore begins
  const int first_flush = run.Flushes();
  remote::TradeMessage cancel;
  cancel.type = remote::kCancelType;
  cancel.account = "bob";
  cancel.order_id = "none";
  const int64_t other = run.Queue(9, cancel);
  const int logged_in = run.Reply(login);
  ASSERT_GE(logged_in, 0);
  EXPECT_EQ(run.sent[logged_in].message.error_code, 0);
  const int answered = run.Reply(other, 0);
  ASSERT_GE(answered, 0);
  EXPECT_LE(run.sent[answered].flush, first_flush + 1);
  EXPECT_GT(run.sent[logged_in].flush, run.sent[answered].flush);

  const remote::TradeMessage again = run.Request(1, FundBuy(account, "h-3999"));
  EXPECT_EQ(again.error_text, simulator::msg::kDuplicateOrderId);
  const remote::TradeMessage fresh = run.Request(1, FundBuy(account, "fresh"));
  EXPECT_EQ(fresh.error_code, 0) << fresh.error_text;
}

// A session holding more than the bound unsent gets no page (and no
// reply) until it has taken them; another session is not held up by it.
TEST_F(LoginSnapshotTest, SlowReaderGetsNoPagesUntilItReads) {
  FillJournal(path_, "alice", kOrders, kTrades);
  PagedDesk run(path_);
  run.unread[1] = TradeDesk::kQueueBytes;
  const int64_t slow = run.Queue(1, Login("alice"));
  const int64_t quick = run.Queue(2, Login("alice"));
  ASSERT_GE(run.Reply(quick), 0);
  EXPECT_EQ(run.Reply(slow, 20), -1);
  EXPECT_TRUE(SeenBy(run.sent, 1).orders.empty());
  run.unread[1] = TradeDesk::kQueueBytes - 1;
  ASSERT_GE(run.Reply(slow), 0);
  EXPECT_EQ(SeenBy(run.sent, 1).orders, Ids(kOrders));
}

// Logins whose connections closed before their answers, queued or already
// begun: nothing is read or sent for them, and a real login behind them is
// answered as soon as one alone would be.
TEST_F(LoginSnapshotTest, LoginsOfGoneSessionsAreDropped) {
  FillJournal(path_, "alice", kOrders, kTrades);
  int alone = 0;  // the flushes of a login with no one else
  {
    PagedDesk run(path_);
    ASSERT_GE(run.Reply(run.Queue(1, Login("alice"))), 0);
    alone = run.Flushes();
  }
  PagedDesk run(path_);
  constexpr uint64_t kGone = 100;
  constexpr uint64_t kGoneCount = 50;
  for (uint64_t session = kGone; session < kGone + kGoneCount; ++session) {
    run.Queue(session, Login("alice"));
    // Half close before any step takes their login, half after.
    if (session % 2 == 0) run.Close(session);
  }
  run.Step();
  for (uint64_t session = kGone + 1; session < kGone + kGoneCount; session += 2) run.Close(session);
  const int reply = run.Reply(run.Queue(1, Login("alice")));
  ASSERT_GE(reply, 0);
  EXPECT_EQ(run.sent[reply].message.error_code, 0);
  EXPECT_LE(run.Flushes(), alone + 1);
  for (const Sent& s : run.sent) EXPECT_TRUE(s.session < kGone) << s.session;
  EXPECT_EQ(SeenBy(run.sent, 1).orders, Ids(kOrders));
}

// After a restart, a second login to the account is answered only once
// the first one's restore is done, so that a close of today's position
// sent right behind it finds the position.
TEST_F(LoginSnapshotTest, LoginDuringRestoreWaitsForIt) {
  {
    PagedDesk run(path_);
    ASSERT_EQ(run.Request(1, Login("dave")).error_code, 0);
    // A refused close subscribes the quote for the buy.
    run.Request(1, Order("dave", future::Direction::kSell, future::Offset::kClose, 1));
    const remote::TradeMessage buy =
        run.Request(1, Order("dave", future::Direction::kBuy, future::Offset::kOpen, run.Ask()));
    ASSERT_EQ(buy.error_code, 0) << buy.error_text;
  }
  PagedDesk run(path_);
  const int64_t first = run.Queue(1, Login("dave"));
  const int64_t second = run.Queue(2, Login("dave"));
  const int second_reply = run.Reply(second);
  ASSERT_GE(second_reply, 0);
  const int flush = run.sent[second_reply].flush;
  const remote::TradeMessage close = run.Request(
      2, Order("dave", future::Direction::kSell, future::Offset::kCloseToday, run.Bid()));
  EXPECT_EQ(close.error_code, 0) << close.error_text;
  const int first_reply = run.Reply(first, 0);
  ASSERT_GE(first_reply, 0);
  EXPECT_LE(run.sent[first_reply].flush, flush);
}

}  // namespace
}  // namespace vexa::trade_server
