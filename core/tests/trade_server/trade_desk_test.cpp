// The trade server's desk on a real engine (market data and the local
// simulator), driven with protocol messages and no sockets: token checks,
// futures and securities orders, T+1, and a restart on the same journal.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "trade_server/desk_engine.h"
#include "trade_server/scratch_journal.h"
#include "vexa/base/time.h"
#include "vexa/engine/engine_service.h"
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
constexpr const char* kFund = "SSE.510050";

struct Sent {
  uint64_t session;
  remote::TradeMessage message;
};

// One server run: an engine with the built-in services and the desk.
class DeskRun {
 public:
  explicit DeskRun(const std::string& journal_path, const ServiceList& extra = {}) {
    desk_ = TestDesk(journal_path, [this](uint64_t session, const std::string& text) {
      auto message = remote::DecodeMessage(text, nullptr);
      ASSERT_TRUE(message) << text;
      sent_.push_back({session, *message});
    });
    engine_ = EngineWithDesk(desk_, extra);
  }
  ~DeskRun() { engine_->Close(); }

  // Sends `m` from `session` and steps until its reply; returns the reply.
  // `each_step` runs after every step.
  remote::TradeMessage Request(uint64_t session, remote::TradeMessage m,
                               const std::function<void()>& each_step = {}) {
    m.req = ++req_;
    desk_->OnMessage(session, remote::EncodeMessage(m));
    for (int i = 0; i < 400; ++i) {
      engine_->RunOnce(1);
      desk_->Flush();
      if (each_step) each_step();
      for (const Sent& s : sent_) {
        if (s.session == session && s.message.type == remote::kReplyType &&
            s.message.req == m.req) {
          return s.message;
        }
      }
    }
    ADD_FAILURE() << "no reply to " << m.type;
    return {};
  }

  // Queues every message of `batch` before the engine steps, as a client
  // pipelining its requests on one connection, and steps until each one is
  // answered; returns the replies in the order of the requests.
  std::vector<remote::TradeMessage> Pipeline(uint64_t session,
                                             std::vector<remote::TradeMessage> batch) {
    for (remote::TradeMessage& m : batch) {
      m.req = ++req_;
      desk_->OnMessage(session, remote::EncodeMessage(m));
    }
    std::vector<remote::TradeMessage> replies(batch.size());
    for (int i = 0; i < 400; ++i) {
      engine_->RunOnce(1);
      desk_->Flush();
      size_t answered = 0;
      for (size_t k = 0; k < batch.size(); ++k) {
        for (const Sent& s : sent_) {
          if (s.session == session && s.message.type == remote::kReplyType &&
              s.message.req == batch[k].req) {
            replies[k] = s.message;
            ++answered;
            break;
          }
        }
      }
      if (answered == batch.size()) return replies;
    }
    ADD_FAILURE() << "not every request of the batch was answered";
    return replies;
  }

  // Sends a raw text from `session` and steps until a reply to the session
  // comes; returns it.
  remote::TradeMessage RawRequest(uint64_t session, const std::string& text) {
    const size_t seen = sent_.size();
    desk_->OnMessage(session, text);
    for (int i = 0; i < 400; ++i) {
      engine_->RunOnce(1);
      desk_->Flush();
      for (size_t k = seen; k < sent_.size(); ++k) {
        if (sent_[k].session == session && sent_[k].message.type == remote::kReplyType) {
          return sent_[k].message;
        }
      }
    }
    ADD_FAILURE() << "no reply to " << text;
    return {};
  }

  // Every record batch pushed to `session` so far, merged in order.
  remote::RecordBatch Pushed(uint64_t session) const {
    remote::RecordBatch all;
    for (const Sent& s : sent_) {
      if (s.session == session && s.message.type == remote::kRecordsType)
        all.Append(s.message.records);
    }
    return all;
  }

  void Steps(int n) {
    for (int i = 0; i < n; ++i) {
      engine_->RunOnce(0);
      desk_->Flush();
    }
  }

  // The "records" messages pushed to `session` so far.
  std::vector<remote::TradeMessage> Pushes(uint64_t session) const {
    std::vector<remote::TradeMessage> pushes;
    for (const Sent& s : sent_) {
      if (s.session == session && s.message.type == remote::kRecordsType)
        pushes.push_back(s.message);
    }
    return pushes;
  }

  trade_server::TradeDesk& desk() { return *desk_; }
  // The best ask / bid of `symbol` in the engine's store (0 when absent).
  double BestAsk(const std::string& symbol) { return Quote(symbol).ask_price[0]; }
  double BestBid(const std::string& symbol) { return Quote(symbol).bid_price[0]; }
  md::Instrument Quote(const std::string& symbol) {
    auto& nodes = engine_->GetDataStore()->readers.front()->Nodes<md::Instrument>();
    auto it = nodes.find(symbol);
    return it == nodes.end() || !it->second->latest ? md::Instrument{} : *it->second->latest;
  }

 private:
  std::shared_ptr<trade_server::TradeDesk> desk_;
  std::shared_ptr<LkApi> engine_;
  std::vector<Sent> sent_;
  int64_t req_ = 0;
};

remote::TradeMessage LoginMessage(const std::string& user, remote::Market market,
                                  const std::string& token) {
  remote::TradeMessage m;
  m.type = remote::kLoginType;
  m.market = market;
  m.user_id = user;
  m.token = token;
  m.account = market == remote::Market::kSecurities ? user + "-sim-securities" : user;
  return m;
}

remote::TradeMessage FuturesOrder(const std::string& account, future::Direction direction,
                                  future::Offset offset, double price, int volume = 1) {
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
  c.volume = volume;
  c.volume_condition = future::OrderVolumeCondition::kAny;
  c.time_condition = future::OrderTimeCondition::kGfd;
  m.futures_order.push_back(c);
  return m;
}

remote::TradeMessage FundOrder(const std::string& account, security::Direction direction,
                               int volume) {
  remote::TradeMessage m;
  m.type = remote::kInsertType;
  m.market = remote::Market::kSecurities;
  m.account = account;
  security::InsertOrder c(account);
  c.exchange_id = "SSE";
  c.instrument_id = "510050";
  c.direction = direction;
  c.price_type = security::PriceType::kAny;
  c.volume = volume;
  m.securities_order.push_back(c);
  return m;
}

class TradeDeskTest : public ::testing::Test {
 protected:
  void SetUp() override { MockDateTime(kInSession); }
  ScratchJournal journal_{"trade_desk_test"};
  const std::string path_ = journal_.path();
};

// A futures login is told the trading day its positions are counted on: an
// evening is the night session of the next trading day (Friday's of Monday),
// so that a client ages its own books (trading units) as the account's. A
// securities login is told the trading day its books are on: they roll at
// the day's end (15:30), to the next trading day.
TEST_F(TradeDeskTest, LoginToldTheTradingDayOfItsMarket) {
  constexpr int64_t kHour = 3600LL * 1'000'000'000LL;
  constexpr int64_t kDay = 24 * kHour;
  struct Case {
    const char* name;
    int64_t at;
    const char* futures;
    const char* securities;
  };
  const Case cases[] = {
      {"Wednesday's day session", kInSession, "20250611", "20250611"},
      {"Wednesday 15:29", kInSession + 5 * kHour + 29 * kHour / 60, "20250611", "20250611"},
      {"Wednesday 15:31", kInSession + 5 * kHour + 31 * kHour / 60, "20250611", "20250612"},
      {"Wednesday evening", kInSession + 11 * kHour + kHour / 2, "20250612", "20250612"},
      {"after midnight", kInSession + 14 * kHour + kHour / 2, "20250612", "20250612"},
      {"Friday evening", kInSession + 2 * kDay + 11 * kHour + kHour / 2, "20250616", "20250616"},
      {"Saturday", kInSession + 3 * kDay, "20250616", "20250616"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.Remove();
    MockDateTime(c.at);
    DeskRun run(path_);
    EXPECT_EQ(
        run.Request(1, LoginMessage("alice", remote::Market::kFutures, "good-alice")).trading_day,
        c.futures);
    EXPECT_EQ(run.Request(2, LoginMessage("alice", remote::Market::kSecurities, "good-alice"))
                  .trading_day,
              c.securities);
  }
}

TEST_F(TradeDeskTest, LoginChecksTokenAndAccount) {
  DeskRun run(path_);
  struct Case {
    remote::TradeMessage login;
    bool accepted;
  };
  remote::TradeMessage wrong_account =
      LoginMessage("alice", remote::Market::kFutures, "good-alice");
  wrong_account.account = "bob";
  const Case cases[] = {
      {LoginMessage("alice", remote::Market::kFutures, "good-alice"), true},
      {LoginMessage("alice", remote::Market::kFutures, "good-alicX"), false},
      {LoginMessage("alice", remote::Market::kSecurities, "good-alice"), true},
      {wrong_account, false},
  };
  uint64_t session = 1;
  for (const Case& c : cases) {
    remote::TradeMessage reply = run.Request(session, c.login);
    EXPECT_EQ(reply.error_code == 0, c.accepted) << reply.error_text;
    if (c.accepted) {
      EXPECT_EQ(reply.trading_day, "20250611");
    }
    ++session;
  }
  // A session that did not log in to the account is refused.
  remote::TradeMessage reply =
      run.Request(9, FuturesOrder("alice", future::Direction::kBuy, future::Offset::kOpen, 90000));
  EXPECT_NE(reply.error_code, 0);
}

TEST_F(TradeDeskTest, FuturesOrderFillsAndReachesEveryLoggedInSession) {
  DeskRun run(path_);
  ASSERT_EQ(
      run.Request(1, LoginMessage("alice", remote::Market::kFutures, "good-alice")).error_code, 0);
  ASSERT_EQ(
      run.Request(2, LoginMessage("alice", remote::Market::kFutures, "good-alice")).error_code, 0);
  // An order the simulator refuses is answered with its reason: here a
  // close without a position (it also subscribes the quote for the next).
  remote::TradeMessage refused = run.Request(
      1, FuturesOrder("alice", future::Direction::kSell, future::Offset::kClose, 70000));
  EXPECT_NE(refused.error_code, 0);
  EXPECT_FALSE(refused.error_text.empty());
  // A buy at the best ask trades at once.
  const double ask = run.BestAsk(kFuture);
  ASSERT_GT(ask, 0);
  remote::TradeMessage reply =
      run.Request(1, FuturesOrder("alice", future::Direction::kBuy, future::Offset::kOpen, ask));
  ASSERT_EQ(reply.error_code, 0) << reply.error_text;
  ASSERT_FALSE(reply.order_id.empty());
  for (uint64_t session : {1, 2}) {
    remote::RecordBatch seen = run.Pushed(session);
    ASSERT_FALSE(seen.futures_orders.empty()) << session;
    EXPECT_EQ(seen.futures_orders.back().order_id, reply.order_id);
    EXPECT_EQ(seen.futures_orders.back().status, future::OrderStatus::kFinished);
    ASSERT_EQ(seen.futures_trades.size(), 1u) << session;
    EXPECT_EQ(seen.futures_trades[0].order_id, reply.order_id);
    ASSERT_FALSE(seen.futures_positions.empty()) << session;
    EXPECT_EQ(seen.futures_positions.back().volume_long_today, 1);
  }
}

TEST_F(TradeDeskTest, SecuritiesFollowTPlusOneAndSurviveRestart) {
  const std::string account = "carol-sim-securities";
  std::string bought;
  {
    DeskRun run(path_);
    ASSERT_EQ(
        run.Request(1, LoginMessage("carol", remote::Market::kSecurities, "good-carol")).error_code,
        0);
    remote::TradeMessage odd = run.Request(1, FundOrder(account, security::Direction::kBuy, 150));
    EXPECT_NE(odd.error_code, 0);
    remote::TradeMessage buy = run.Request(1, FundOrder(account, security::Direction::kBuy, 200));
    ASSERT_EQ(buy.error_code, 0) << buy.error_text;
    bought = buy.order_id;
    // Shares bought today are not sellable before the next trading day.
    remote::TradeMessage sell = run.Request(1, FundOrder(account, security::Direction::kSell, 100));
    EXPECT_NE(sell.error_code, 0);
    remote::RecordBatch seen = run.Pushed(1);
    ASSERT_FALSE(seen.securities_positions.empty());
    EXPECT_EQ(seen.securities_positions.back().volume, 200);
    ASSERT_EQ(seen.securities_trades.size(), 1u);
  }
  // The next day, on a new run over the same journal.
  MockDateTime(kInSession + 24LL * 3600 * 1'000'000'000LL);
  DeskRun run(path_);
  ASSERT_EQ(
      run.Request(1, LoginMessage("carol", remote::Market::kSecurities, "good-carol")).error_code,
      0);
  remote::RecordBatch restored = run.Pushed(1);
  ASSERT_FALSE(restored.securities_orders.empty());
  EXPECT_EQ(restored.securities_orders.front().order_id, bought);
  ASSERT_FALSE(restored.securities_positions.empty());
  EXPECT_EQ(restored.securities_positions.back().volume, 200);
  run.Steps(3);
  remote::TradeMessage sell = run.Request(1, FundOrder(account, security::Direction::kSell, 100));
  ASSERT_EQ(sell.error_code, 0) << sell.error_text;
  EXPECT_NE(sell.order_id, bought);
  EXPECT_EQ(run.Pushed(1).securities_positions.back().volume, 100);
}

// Shares bought in the day session are the next trading day's to sell once
// the day has ended at 15:30, as a buy placed then is the next day's: at
// 16:00 a limit sell of them is taken (it rests for the next session, and
// fills there), and one of more than the shares held less what is being
// sold is refused.
TEST_F(TradeDeskTest, SharesBoughtTodaySellAfterTheDayEnds) {
  const std::string account = "nina-sim-securities";
  DeskRun run(path_);
  ASSERT_EQ(
      run.Request(1, LoginMessage("nina", remote::Market::kSecurities, "good-nina")).error_code, 0);
  ASSERT_EQ(run.Request(1, FundOrder(account, security::Direction::kBuy, 1000)).error_code, 0);
  remote::TradeMessage early = run.Request(1, FundOrder(account, security::Direction::kSell, 300));
  EXPECT_EQ(early.error_text, remote::msg::kStockNoShares);
  const double price = run.Quote(kFund).lower_limit;
  ASSERT_GT(price, 0);

  MockDateTime(kInSession + 6LL * 3600 * 1'000'000'000LL);  // 16:00
  run.Steps(3);
  auto sell = [&](int volume) {
    remote::TradeMessage m = FundOrder(account, security::Direction::kSell, volume);
    m.securities_order[0].price_type = security::PriceType::kLimit;
    m.securities_order[0].limit_price = price;
    return run.Request(1, m);
  };
  const remote::TradeMessage taken = sell(300);
  EXPECT_EQ(taken.error_code, 0) << taken.error_text;
  EXPECT_EQ(sell(701).error_text, remote::msg::kStockNotHeld);
  const remote::RecordBatch seen = run.Pushed(1);
  ASSERT_FALSE(seen.securities_orders.empty());
  EXPECT_EQ(seen.securities_orders.back().order_id, taken.order_id);
  EXPECT_EQ(seen.securities_orders.back().status, security::OrderStatus::kAlive);
  ASSERT_FALSE(seen.securities_positions.empty());
  EXPECT_EQ(seen.securities_positions.back().volume_his, 1000);
  EXPECT_EQ(seen.securities_positions.back().volume, 1000);

  // The sell rests overnight as the next day's order and fills at that
  // day's first quote in session: 300 at its bid 3.273, the least fee
  // 5.00; 700 shares are left.
  MockDateTime(kInSession + 24LL * 3600 * 1'000'000'000LL);  // Thursday 10:00
  run.Steps(3);
  const remote::RecordBatch next = run.Pushed(1);
  std::map<std::string, security::Order> orders;
  for (const security::Order& o : next.securities_orders) orders[o.order_id] = o;
  ASSERT_EQ(orders.count(taken.order_id), 1u);
  EXPECT_EQ(orders[taken.order_id].status, security::OrderStatus::kFinished);
  EXPECT_EQ(orders[taken.order_id].volume_left, 0);
  ASSERT_FALSE(next.securities_trades.empty());
  const security::Trade& sold = next.securities_trades.back();
  EXPECT_EQ(sold.order_id, taken.order_id);
  EXPECT_EQ(sold.volume, 300);
  EXPECT_DOUBLE_EQ(sold.price, 3.273);
  EXPECT_DOUBLE_EQ(sold.fee, 5.0);
  ASSERT_FALSE(next.securities_positions.empty());
  const security::Position& left = next.securities_positions.back();
  EXPECT_EQ(left.volume, 700);
  EXPECT_EQ(left.volume_his, 1000);
  EXPECT_EQ(left.sell_volume_today, 300);
}

// The futures account and the position of kFuture as the records last showed them.
struct FuturesState {
  future::Account account;
  future::Position position;
  std::vector<future::Order> orders;
  std::vector<future::Trade> trades;
};

FuturesState LastFuturesState(const remote::RecordBatch& seen) {
  FuturesState state;
  if (!seen.futures_accounts.empty()) state.account = seen.futures_accounts.back();
  for (const future::Position& p : seen.futures_positions) {
    if (p.Symbol() == kFuture) state.position = p;
  }
  std::map<std::string, future::Order> orders;
  for (const future::Order& o : seen.futures_orders) orders[o.order_id] = o;
  for (auto& [id, order] : orders) state.orders.push_back(order);
  state.trades = seen.futures_trades;
  return state;
}

// The futures account and its position are the same after a restart: only
// the money an alive order held back is free again, as the order ended.
TEST_F(TradeDeskTest, FuturesAccountAndPositionsSurviveRestart) {
  const std::string account = "dave";
  // 2025-06-11 21:30 in Beijing: the night session of the next trading day.
  const int64_t night = kInSession + (11LL * 3600 + 1800) * 1'000'000'000LL;
  auto buy = [&](DeskRun& run, double price, int volume = 1) {
    remote::TradeMessage reply = run.Request(
        1, FuturesOrder(account, future::Direction::kBuy, future::Offset::kOpen, price, volume));
    ASSERT_EQ(reply.error_code, 0) << reply.error_text;
  };
  struct Case {
    const char* name;
    std::function<void(DeskRun&)> trade;
    int today;
    int his;
    bool alive;
    size_t oldest_today_trade;  // the trade that opened the oldest lot of today
  };
  const Case cases[] = {
      {"open today at two prices",
       [&](DeskRun& run) {
         buy(run, run.BestAsk(kFuture));
         buy(run, run.BestAsk(kFuture) + 10 * run.Quote(kFuture).PriceTick(), 2);
       },
       3, 0, false, 0},
      {"history after a settlement, and today on top",
       [&](DeskRun& run) {
         buy(run, run.BestAsk(kFuture), 2);
         MockDateTime(night);
         run.Steps(5);  // the trading day moves on: the simulator settles
         buy(run, run.BestAsk(kFuture));
       },
       1, 2, false, 1},
      {"partly closed",
       [&](DeskRun& run) {
         buy(run, run.BestAsk(kFuture), 3);
         remote::TradeMessage reply =
             run.Request(1, FuturesOrder(account, future::Direction::kSell,
                                         future::Offset::kCloseToday, run.BestBid(kFuture)));
         ASSERT_EQ(reply.error_code, 0) << reply.error_text;
       },
       2, 0, false, 0},
      {"an alive order",
       [&](DeskRun& run) {
         buy(run, run.BestAsk(kFuture));
         buy(run, run.BestBid(kFuture) - 50 * run.Quote(kFuture).PriceTick());
       },
       1, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.Remove();
    MockDateTime(kInSession);
    FuturesState before;
    {
      DeskRun run(path_);
      ASSERT_EQ(
          run.Request(1, LoginMessage(account, remote::Market::kFutures, "good-dave")).error_code,
          0);
      // A refused close subscribes the quote for the orders that follow.
      run.Request(1, FuturesOrder(account, future::Direction::kSell, future::Offset::kClose, 1));
      c.trade(run);
      run.Steps(3);
      before = LastFuturesState(run.Pushed(1));
    }
    DeskRun run(path_);
    ASSERT_EQ(
        run.Request(1, LoginMessage(account, remote::Market::kFutures, "good-dave")).error_code, 0);
    run.Steps(3);
    const FuturesState after = LastFuturesState(run.Pushed(1));

    const future::Position& p = after.position;
    EXPECT_EQ(p.volume_long_today, c.today);
    EXPECT_EQ(p.volume_long_his, c.his);
    EXPECT_EQ(p.volume_long_today, before.position.volume_long_today);
    EXPECT_EQ(p.volume_long_his, before.position.volume_long_his);
    EXPECT_EQ(p.volume_long_frozen_today + p.volume_long_frozen_his, 0);
    for (auto field : {&future::Position::open_price_long, &future::Position::position_price_long,
                       &future::Position::last_price}) {
      EXPECT_NEAR(p.*field, before.position.*field, 1e-6);
    }
    for (auto field :
         {&future::Position::float_profit_long, &future::Position::position_profit_long,
          &future::Position::margin_long, &future::Position::close_profit_long}) {
      EXPECT_NEAR(p.*field, before.position.*field, 1e-6);
    }
    const future::Account& a = after.account;
    const future::Account& b = before.account;
    for (auto field : {&future::Account::pre_balance, &future::Account::balance,
                       &future::Account::close_profit, &future::Account::commission,
                       &future::Account::position_profit, &future::Account::margin}) {
      EXPECT_NEAR(a.*field, b.*field, 1e-6);
    }
    EXPECT_EQ(b.frozen_margin > 0, c.alive);
    EXPECT_NEAR(a.available, b.available + b.frozen_margin + b.frozen_commission, 1e-6);
    EXPECT_EQ(a.frozen_margin + a.frozen_commission, 0);
    ASSERT_EQ(after.orders.size(), before.orders.size());
    for (const future::Order& o : after.orders) {
      EXPECT_EQ(o.status, future::OrderStatus::kFinished) << o.order_id;
    }

    // The restored lots close as they would have: the oldest of today's
    // lots first, against its own open price.
    ASSERT_LT(c.oldest_today_trade, before.trades.size());
    const double opened = before.trades[c.oldest_today_trade].price;
    const double bid = run.BestBid(kFuture);
    remote::TradeMessage close = run.Request(
        1, FuturesOrder(account, future::Direction::kSell, future::Offset::kCloseToday, bid));
    ASSERT_EQ(close.error_code, 0) << close.error_text;
    run.Steps(3);
    const FuturesState closed = LastFuturesState(run.Pushed(1));
    ASSERT_FALSE(closed.trades.empty());
    const double multiple = run.Quote(kFuture).Info().volume_multiple;
    EXPECT_NEAR(closed.account.close_profit - a.close_profit,
                (closed.trades.back().price - opened) * multiple, 1e-6);
    EXPECT_EQ(closed.position.volume_long_today, c.today - 1);
    EXPECT_EQ(closed.position.volume_long_his, c.his);
  }
}

// A trading day that ended while the server was stopped is settled when the
// account logs in again: today's lots become history lots held at the day's
// settlement, and the day's money becomes the next pre_balance.
TEST_F(TradeDeskTest, FuturesDayEndedWhileStoppedIsSettledOnRestart) {
  const std::string account = "erin";
  FuturesState before;
  {
    DeskRun run(path_);
    ASSERT_EQ(
        run.Request(1, LoginMessage(account, remote::Market::kFutures, "good-erin")).error_code, 0);
    run.Request(1, FuturesOrder(account, future::Direction::kSell, future::Offset::kClose, 1));
    remote::TradeMessage reply =
        run.Request(1, FuturesOrder(account, future::Direction::kBuy, future::Offset::kOpen,
                                    run.BestAsk(kFuture), 2));
    ASSERT_EQ(reply.error_code, 0) << reply.error_text;
    run.Steps(3);
    before = LastFuturesState(run.Pushed(1));
  }
  // 21:30 the same evening: the night session of the next trading day.
  MockDateTime(kInSession + (11LL * 3600 + 1800) * 1'000'000'000LL);
  DeskRun run(path_);
  ASSERT_EQ(run.Request(1, LoginMessage(account, remote::Market::kFutures, "good-erin")).error_code,
            0);
  run.Steps(3);
  const FuturesState after = LastFuturesState(run.Pushed(1));

  const md::Instrument quote = run.Quote(kFuture);
  const double multiple = quote.Info().volume_multiple;
  const double settlement =
      quote.pre_settlement > 0 ? quote.pre_settlement : before.position.last_price;
  const future::Position& p = after.position;
  EXPECT_EQ(p.volume_long_today, 0);
  EXPECT_EQ(p.volume_long_his, 2);
  EXPECT_NEAR(p.open_price_long, before.position.open_price_long, 1e-6);
  EXPECT_NEAR(p.position_price_long, settlement, 1e-6);
  const future::Account& a = after.account;
  const future::Account& b = before.account;
  EXPECT_NEAR(a.close_profit, 0, 1e-6);
  EXPECT_NEAR(a.commission, 0, 1e-6);
  EXPECT_NEAR(
      a.pre_balance,
      b.balance - b.position_profit + (settlement - before.position.open_price_long) * 2 * multiple,
      1e-6);
  EXPECT_NEAR(a.balance, a.pre_balance + a.position_profit, 1e-6);

  // A history lot closes against the settlement.
  remote::TradeMessage close =
      run.Request(1, FuturesOrder(account, future::Direction::kSell, future::Offset::kClose,
                                  run.BestBid(kFuture)));
  ASSERT_EQ(close.error_code, 0) << close.error_text;
  run.Steps(3);
  const FuturesState closed = LastFuturesState(run.Pushed(1));
  EXPECT_NEAR(closed.account.close_profit, (closed.trades.back().price - settlement) * multiple,
              1e-6);
  EXPECT_EQ(closed.position.volume_long_his, 1);
}

remote::TradeMessage CancelMessage(const std::string& account, const std::string& order_id,
                                   remote::Market market = remote::Market::kFutures) {
  remote::TradeMessage m;
  m.type = remote::kCancelType;
  m.market = market;
  m.account = account;
  m.order_id = order_id;
  return m;
}

remote::TradeMessage WithOrderId(remote::TradeMessage m, const std::string& order_id) {
  if (!m.futures_order.empty()) m.futures_order[0].order_id = order_id;
  if (!m.securities_order.empty()) m.securities_order[0].order_id = order_id;
  return m;
}

// Two changes of one record between two flushes: each is pushed and
// journaled in the state it ended in, and a restart brings back exactly that.
TEST_F(TradeDeskTest, EveryChangeInOneStepIsPushedAndJournaled) {
  const std::string account = "frank";
  FuturesState pushed;
  std::string resting;
  {
    DeskRun run(path_);
    ASSERT_EQ(
        run.Request(1, LoginMessage(account, remote::Market::kFutures, "good-frank")).error_code,
        0);
    // A refused close subscribes the quote, so that the orders below reach
    // the simulator in the step that takes them.
    run.Request(1, FuturesOrder(account, future::Direction::kSell, future::Offset::kClose, 1));
    const double tick = run.Quote(kFuture).PriceTick();

    // A resting insert and its cancel, pipelined.
    resting = "client-rest-1";
    auto rest_and_cancel = run.Pipeline(
        1, {WithOrderId(FuturesOrder(account, future::Direction::kBuy, future::Offset::kOpen,
                                     run.BestBid(kFuture) - 50 * tick),
                        resting),
            CancelMessage(account, resting)});
    ASSERT_EQ(rest_and_cancel[0].error_code, 0) << rest_and_cancel[0].error_text;
    ASSERT_EQ(rest_and_cancel[1].error_code, 0) << rest_and_cancel[1].error_text;

    // An open fill and its close fill, pipelined.
    auto open_and_close =
        run.Pipeline(1, {FuturesOrder(account, future::Direction::kBuy, future::Offset::kOpen,
                                      run.BestAsk(kFuture)),
                         FuturesOrder(account, future::Direction::kSell,
                                      future::Offset::kCloseToday, run.BestBid(kFuture))});
    for (const remote::TradeMessage& reply : open_and_close) {
      ASSERT_EQ(reply.error_code, 0) << reply.error_text;
    }
    run.Steps(3);
    pushed = LastFuturesState(run.Pushed(1));
    // A second cancel finds the order ended.
    EXPECT_NE(run.Request(1, CancelMessage(account, resting)).error_code, 0);
  }
  auto order = [](const FuturesState& state, const std::string& id) {
    for (const future::Order& o : state.orders) {
      if (o.order_id == id) return o;
    }
    return future::Order{};
  };
  const future::Order cancelled = order(pushed, resting);
  EXPECT_EQ(cancelled.status, future::OrderStatus::kFinished);
  EXPECT_EQ(cancelled.volume_left, 1);
  EXPECT_EQ(pushed.trades.size(), 2u);
  EXPECT_EQ(pushed.position.volume_long_today, 0);
  EXPECT_EQ(pushed.position.margin_long, 0);
  EXPECT_EQ(pushed.account.margin, 0);
  EXPECT_EQ(pushed.account.frozen_margin, 0);

  // The journal holds the same: the cancel's own message (not the restart's),
  // no lot and no margin.
  remote::RecordBatch journal = trade_server::TradeJournal(path_).Load(account);
  FuturesState kept = LastFuturesState(journal);
  EXPECT_EQ(order(kept, resting).status, future::OrderStatus::kFinished);
  EXPECT_EQ(order(kept, resting).last_msg, cancelled.last_msg);
  EXPECT_EQ(kept.position.volume_long_today, 0);
  EXPECT_EQ(kept.position.margin_long, 0);
  EXPECT_EQ(kept.trades.size(), 2u);

  DeskRun run(path_);
  ASSERT_EQ(
      run.Request(1, LoginMessage(account, remote::Market::kFutures, "good-frank")).error_code, 0);
  run.Steps(3);
  const FuturesState restored = LastFuturesState(run.Pushed(1));
  EXPECT_EQ(restored.position.volume_long_today + restored.position.volume_long_his, 0);
  EXPECT_EQ(restored.position.margin_long, 0);
  EXPECT_NEAR(restored.account.balance, pushed.account.balance, 1e-6);
  EXPECT_NEAR(restored.account.available, pushed.account.available, 1e-6);
  EXPECT_EQ(restored.trades.size(), 2u);
}

// Gateway accounts of two brokers with one user name are two accounts: each
// sees only its own orders and cannot cancel the other's; records go out
// under the user name the client gave.
TEST_F(TradeDeskTest, CounterAccountsOfTwoBrokersAreApart) {
  DeskRun run(path_);
  run.desk().SetCounterCheck(
      [](const std::string& broker, const std::string& user, const std::string& password) {
        return user == "trader-7" && password == "pw-" + broker;
      });
  auto counter_login = [](const std::string& broker) {
    remote::TradeMessage m;
    m.type = remote::kLoginType;
    m.login_kind = remote::kCounterLogin;
    m.broker_id = broker;
    m.account = "trader-7";
    m.password = "pw-" + broker;
    return m;
  };
  ASSERT_EQ(run.Request(1, counter_login("9999")).error_code, 0);
  ASSERT_EQ(run.Request(2, counter_login("8888")).error_code, 0);
  run.Request(1, FuturesOrder("trader-7", future::Direction::kSell, future::Offset::kClose, 1));
  const double far = run.BestBid(kFuture) - 50 * run.Quote(kFuture).PriceTick();
  remote::TradeMessage placed =
      run.Request(1, FuturesOrder("trader-7", future::Direction::kBuy, future::Offset::kOpen, far));
  ASSERT_EQ(placed.error_code, 0) << placed.error_text;
  EXPECT_NE(run.Request(2, CancelMessage("trader-7", placed.order_id)).error_code, 0);
  run.Steps(3);

  const FuturesState mine = LastFuturesState(run.Pushed(1));
  ASSERT_EQ(mine.orders.size(), 2u);  // the refused close and the resting order
  for (const future::Order& o : mine.orders) {
    EXPECT_EQ(o.status, o.order_id == placed.order_id ? future::OrderStatus::kAlive
                                                      : future::OrderStatus::kFinished);
    EXPECT_EQ(o.user_key, "trader-7");
  }
  EXPECT_EQ(mine.account.user_key, "trader-7");
  EXPECT_GT(mine.account.frozen_margin, 0);
  const FuturesState theirs = LastFuturesState(run.Pushed(2));
  for (const future::Order& o : theirs.orders) EXPECT_NE(o.order_id, placed.order_id);
  EXPECT_EQ(theirs.account.frozen_margin, 0);
  for (const remote::TradeMessage& push : run.Pushes(2)) EXPECT_EQ(push.account, "trader-7");
}

// A counter login waiting for its account's pause from an address that
// failed on the account is not under way: its connection holds no place in
// the server's table and gives way to a newcomer when the table is full. A
// login waiting from another address is, as is a request taken and not
// answered yet.
TEST_F(TradeDeskTest, ACounterLoginWaitingForItsTurnHoldsNoPlace) {
  DeskRun run(path_);
  run.desk().AddressBy(
      [](uint64_t session) { return session == 3 ? "198.51.100.7" : "192.0.2.1"; });
  run.desk().SetCounterCheck([](const std::string&, const std::string&,
                                const std::string& password) { return password == "right"; });
  auto counter_login = [](const std::string& password, int32_t req) {
    remote::TradeMessage m;
    m.type = remote::kLoginType;
    m.req = req;
    m.login_kind = remote::kCounterLogin;
    m.broker_id = "9999";
    m.account = "trader-7";
    m.password = password;
    return remote::EncodeMessage(m);
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run.RawRequest(1, counter_login("wrong", i + 1)).error_text,
              remote::msg::kBadCounterPassword);
  }
  // The fourth login to the account waits for the pause of 0.25 s.
  run.desk().OnMessage(2, counter_login("wrong", 1));
  EXPECT_TRUE(run.desk().UnderWay(2));  // taken, not handled yet
  run.Steps(1);
  EXPECT_FALSE(run.desk().UnderWay(2));
  run.desk().OnMessage(3, counter_login("right", 1));
  run.Steps(1);
  EXPECT_TRUE(run.desk().UnderWay(3));
  // A next request of the session waits behind it; the first reply is the
  // waiting login's, refused in its turn.
  const remote::TradeMessage first = run.RawRequest(2, counter_login("right", 2));
  EXPECT_EQ(first.req, 1);
  EXPECT_EQ(first.error_text, remote::msg::kBadCounterPassword);
}

// Requests outside a session's logins, login names that could pass for a
// counter account's key, and order ids of the server's form are refused.
TEST_F(TradeDeskTest, RequestsOutsideTheLoginsAndServerIdsAreRefused) {
  DeskRun run(path_);
  ASSERT_EQ(run.Request(1, LoginMessage("gina", remote::Market::kFutures, "good-gina")).error_code,
            0);
  // A securities order on the futures login creates no stock book.
  remote::TradeMessage stock = FundOrder("gina", security::Direction::kBuy, 100);
  EXPECT_EQ(run.Request(1, stock).error_text, "请求失败, 该连接未登录此账户.");
  EXPECT_EQ(run.Request(1, CancelMessage("gina", "x", remote::Market::kSecurities)).error_code, 1);
  run.Steps(3);
  EXPECT_TRUE(run.Pushed(1).securities_accounts.empty());
  EXPECT_TRUE(trade_server::TradeJournal(path_).Load("gina").securities_accounts.empty());

  remote::TradeMessage hidden = LoginMessage(
      "gina\x1f"
      "x",
      remote::Market::kFutures,
      "good-gina\x1f"
      "x");
  EXPECT_EQ(run.Request(2, hidden).error_text, "请求格式错误.");

  // The server's own next id, and its form, stay the server's.
  run.Request(1, FuturesOrder("gina", future::Direction::kSell, future::Offset::kClose, 1));
  const double far = run.BestBid(kFuture) - 50 * run.Quote(kFuture).PriceTick();
  const remote::TradeMessage order =
      FuturesOrder("gina", future::Direction::kBuy, future::Offset::kOpen, far);
  remote::TradeMessage mine = run.Request(1, order);
  ASSERT_EQ(mine.error_code, 0) << mine.error_text;
  ASSERT_EQ(mine.order_id.rfind("b", 0), 0u) << mine.order_id;
  const std::string next =
      mine.order_id.substr(0, mine.order_id.find('-') + 1) +
      std::to_string(std::stoll(mine.order_id.substr(mine.order_id.find('-') + 1)) + 1);
  for (const std::string& taken : {next, std::string("b7-x")}) {
    EXPECT_EQ(run.Request(1, WithOrderId(order, taken)).error_text,
              "下单失败, 委托单号 b<数字>-... 由服务器保留.")
        << taken;
  }
  for (const std::string& own : {std::string("b-1"), std::string("bx-1"), std::string("B1-1")}) {
    EXPECT_EQ(run.Request(1, WithOrderId(order, own)).error_code, 0) << own;
  }
  remote::TradeMessage after = run.Request(1, order);
  ASSERT_EQ(after.error_code, 0) << after.error_text;
  EXPECT_EQ(after.order_id, next);
}

// A futures order id of an earlier run is refused: the order it names
// stays in the journal.
TEST_F(TradeDeskTest, FuturesOrderIdOfAnEarlierRunIsRefused) {
  const remote::TradeMessage order = WithOrderId(
      FuturesOrder("jill", future::Direction::kBuy, future::Offset::kOpen, 80000), "task-1");
  {
    DeskRun run(path_);
    ASSERT_EQ(
        run.Request(1, LoginMessage("jill", remote::Market::kFutures, "good-jill")).error_code, 0);
    ASSERT_EQ(run.Request(1, order).error_code, 0);
  }
  DeskRun run(path_);
  ASSERT_EQ(run.Request(1, LoginMessage("jill", remote::Market::kFutures, "good-jill")).error_code,
            0);
  remote::TradeMessage again = order;
  again.futures_order[0].volume = 2;
  EXPECT_EQ(run.Request(1, again).error_text, "下单失败, 委托单号重复");
  run.Steps(3);
  const remote::RecordBatch kept = trade_server::TradeJournal(path_).Load("jill");
  ASSERT_EQ(kept.futures_orders.size(), 1u);
  EXPECT_EQ(kept.futures_orders[0].volume_orign, 1);
}

// A securities order id in use is refused, and the order it names stays.
TEST_F(TradeDeskTest, SecuritiesOrderIdInUseIsRefused) {
  const std::string account = "hank-sim-securities";
  DeskRun run(path_);
  ASSERT_EQ(
      run.Request(1, LoginMessage("hank", remote::Market::kSecurities, "good-hank")).error_code, 0);
  remote::TradeMessage buy =
      WithOrderId(FundOrder(account, security::Direction::kBuy, 200), "mine-1");
  ASSERT_EQ(run.Request(1, buy).error_code, 0);
  remote::TradeMessage again =
      WithOrderId(FundOrder(account, security::Direction::kBuy, 100), "mine-1");
  EXPECT_EQ(run.Request(1, again).error_text, "下单失败, 委托单号重复");
  remote::TradeMessage unnamed = run.Request(1, FundOrder(account, security::Direction::kBuy, 100));
  ASSERT_EQ(unnamed.error_code, 0) << unnamed.error_text;
  EXPECT_EQ(unnamed.order_id.rfind("b", 0), 0u) << unnamed.order_id;
  run.Steps(3);
  const remote::RecordBatch seen = run.Pushed(1);
  ASSERT_FALSE(seen.securities_positions.empty());
  EXPECT_EQ(seen.securities_positions.back().volume, 300);
  for (const security::Order& o : seen.securities_orders) {
    if (o.order_id == "mine-1") {
      EXPECT_EQ(o.volume_orign, 200);
    }
  }
}

// A client's own securities order id that the book cannot number from is
// kept as it is: the account logs in again after a restart, with the order.
TEST_F(TradeDeskTest, SecuritiesOrderIdBeyondAnySerialSurvivesRestart) {
  const std::string account = "kate-sim-securities";
  const std::string id = "x123456789012345678901";
  {
    DeskRun run(path_);
    ASSERT_EQ(
        run.Request(1, LoginMessage("kate", remote::Market::kSecurities, "good-kate")).error_code,
        0);
    remote::TradeMessage buy =
        run.Request(1, WithOrderId(FundOrder(account, security::Direction::kBuy, 100), id));
    ASSERT_EQ(buy.error_code, 0) << buy.error_text;
    EXPECT_EQ(buy.order_id, id);
  }
  DeskRun run(path_);
  ASSERT_EQ(
      run.Request(1, LoginMessage("kate", remote::Market::kSecurities, "good-kate")).error_code, 0);
  const remote::RecordBatch restored = run.Pushed(1);
  ASSERT_EQ(restored.securities_orders.size(), 1u);
  EXPECT_EQ(restored.securities_orders[0].order_id, id);
  EXPECT_EQ(run.Request(1, WithOrderId(FundOrder(account, security::Direction::kBuy, 100), id))
                .error_text,
            "下单失败, 委托单号重复");
  remote::TradeMessage unnamed = run.Request(1, FundOrder(account, security::Direction::kBuy, 100));
  ASSERT_EQ(unnamed.error_code, 0) << unnamed.error_text;
  EXPECT_EQ(unnamed.order_id, "b2-1");
}

// A request the desk cannot read is refused under its own request id
// whenever the text shows one (an integer "req" of a JSON object), else 0.
TEST_F(TradeDeskTest, MalformedRequestIsRefusedUnderItsOwnId) {
  DeskRun run(path_);
  struct Case {
    const char* text;
    int64_t req;
  };
  const Case cases[] = {
      {R"({"req": 7, "type": "insert", "market": "futures", "futures_order": 5})", 7},
      {R"({"req": 8})", 8},
      {R"({"type": "cancel", "req": 9, "order_id": ["x"]})", 9},
      {R"({"req": 9007199254740993, "market": "moon"})", 9007199254740993},
      {R"({"req": "11", "type": "login"})", 0},
      {R"({"req": 12.5, "type": "login"})", 0},
      {R"([{"req": 13}])", 0},
      {R"({"req": 14, "type": "login")", 0},
  };
  // A market other than "futures" or "securities" is no market: the order
  // is refused, not taken as a futures order.
  ASSERT_EQ(run.Request(1, LoginMessage("vic", remote::Market::kFutures, "good-vic")).error_code,
            0);
  for (const char* market : {R"("")", R"("é中😀")", "1", R"("Futures")", "null"}) {
    const std::string text = std::string(R"({"req": 21, "type": "insert", "market": )") + market +
                             R"(, "account": "vic", "futures_order": [{"exchange_id": "SHFE",)"
                             R"( "instrument_id": "cu2508", "direction": 1, "offset": 1,)"
                             R"( "price_type": 1, "limit_price": 1, "volume": 1}]})";
    const remote::TradeMessage reply = run.RawRequest(1, text);
    EXPECT_EQ(reply.req, 21) << market;
    EXPECT_EQ(reply.error_text, R"(请求格式错误. market must be "futures" or "securities")")
        << market;
  }
  for (const Case& c : cases) {
    const remote::TradeMessage reply = run.RawRequest(1, c.text);
    EXPECT_EQ(reply.req, c.req) << c.text;
    EXPECT_EQ(reply.error_code, 1) << c.text;
    EXPECT_EQ(reply.error_text.rfind("请求格式错误.", 0), 0u) << c.text << ": " << reply.error_text;
  }
}

// With the market of a market-data server, an order is refused unless that
// market shows the instrument trading: its quote moves. Outside the
// instrument's sessions by the desk's clock (the lunch break, a Saturday) no
// quote is waited for: a futures order is refused at once, a securities
// order goes to its book, which refuses a market order. The patience is long:
// an answer that waited for it would never come within the test.
TEST_F(TradeDeskTest, OrdersOutsideTheQuotedSessionsAreRefusedAtOnce) {
  struct Case {
    const char* name;
    int64_t at;
    const char* futures_refusal;     // null: accepted
    const char* securities_refusal;  // null: accepted
  };
  constexpr const char* kMarketNotTrading = "下单失败, 行情显示该合约当前不在交易时段内.";
  constexpr const char* kBookNotTrading = "下单失败, 当前不在交易时段内";
  // 12:00 (the lunch break) and 2025-06-14 10:00 (a Saturday) in Beijing.
  const Case cases[] = {
      {"in session", kInSession, nullptr, nullptr},
      {"lunch break", kInSession + 2LL * 3600 * 1'000'000'000LL, kMarketNotTrading,
       kBookNotTrading},
      {"weekend", kInSession + 3LL * 24 * 3600 * 1'000'000'000LL, kMarketNotTrading,
       kBookNotTrading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.Remove();
    MockDateTime(c.at);
    DeskRun run(path_);
    run.desk().JudgeSessionsByQuotes(std::chrono::hours(1));
    ASSERT_EQ(
        run.Request(1, LoginMessage("ivan", remote::Market::kFutures, "good-ivan")).error_code, 0);
    ASSERT_EQ(
        run.Request(1, LoginMessage("ivan", remote::Market::kSecurities, "good-ivan")).error_code,
        0);
    const remote::TradeMessage futures =
        run.Request(1, FuturesOrder("ivan", future::Direction::kBuy, future::Offset::kOpen, 80000));
    const remote::TradeMessage securities =
        run.Request(1, FundOrder("ivan-sim-securities", security::Direction::kBuy, 100));
    for (const auto& [reply, refusal] :
         {std::pair{futures, c.futures_refusal}, std::pair{securities, c.securities_refusal}}) {
      if (refusal == nullptr) {
        EXPECT_EQ(reply.error_code, 0) << reply.error_text;
      } else {
        EXPECT_EQ(reply.error_text, refusal) << run.Quote(kFuture).datetime;
      }
    }
  }
}

// Tells the engine the market-data server's clock, as a session with such a
// server does: here the desk's own.
class MarketClock : public EngineService {
 public:
  const char* Name() const override { return "market clock"; }
  void Start(EngineContext& context) override { context.SetMdServerClockOffset(0); }
};

// On the market of a market-data server whose clock shows the contract's
// session, the first order of a contract meets the quote the desk holds once
// it subscribed it: it waits for no move of that quote (it once waited for
// two). The patience is long: an order that waited for it would never be
// answered within the test.
TEST_F(TradeDeskTest, FirstOrderMeetsTheQuoteHeldWhenItArrives) {
  DeskRun run(path_, {std::make_shared<MarketClock>()});
  run.desk().JudgeSessionsByQuotes(std::chrono::hours(1));
  ASSERT_EQ(run.Request(1, LoginMessage("olga", remote::Market::kFutures, "good-olga")).error_code,
            0);
  remote::TradeMessage m = FuturesOrder("olga", future::Direction::kBuy, future::Offset::kOpen, 0);
  m.futures_order[0].price_type = future::PriceType::kAny;
  m.futures_order[0].time_condition = future::OrderTimeCondition::kIoc;
  std::set<int64_t> quote_times;
  const remote::TradeMessage reply = run.Request(1, m, [&] {
    if (const int64_t at = run.Quote(kFuture).datetime; at != 0) quote_times.insert(at);
  });
  ASSERT_EQ(reply.error_code, 0) << reply.error_text;
  // The quote the order met, and at most one tick of the simulated market
  // that fell within the few steps of the subscription.
  EXPECT_LE(quote_times.size(), 2u);
  const remote::RecordBatch seen = run.Pushed(1);
  ASSERT_EQ(seen.futures_trades.size(), 1u);
  EXPECT_EQ(seen.futures_trades[0].order_id, reply.order_id);
}

// Runs `sql` on the journal at `path`; the rows of a SELECT, each as its
// columns joined with "|".
std::vector<std::string> Sql(const std::string& path, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto add = [](void* out, int columns, char** values, char**) {
    std::string row;
    for (int i = 0; i < columns; ++i)
      row += std::string(i ? "|" : "") + (values[i] ? values[i] : "");
    static_cast<std::vector<std::string>*>(out)->push_back(row);
    return 0;
  };
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), add, &rows, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

// An account whose records cannot all be read (or whose own record is
// gone) is not served, rather than rebuilt without them: its logins are
// refused, every one of them, other accounts are served, and its records
// stay as they were.
TEST_F(TradeDeskTest, AccountWithUnreadableRecordsIsRefusedAndKept) {
  const std::string carol = "carol-sim-securities";
  struct Case {
    const char* name;
    std::string damage;
    remote::Market refused;
  };
  const Case cases[] = {
      {"securities account unreadable",
       "UPDATE records SET body = '{\"broken' WHERE kind = 'securities_account'",
       remote::Market::kSecurities},
      {"securities trade unreadable",
       "UPDATE records SET body = '{\"volume\": \"x\"}' WHERE kind = 'securities_trade'",
       remote::Market::kSecurities},
      {"securities account gone", "DELETE FROM records WHERE kind = 'securities_account'",
       remote::Market::kSecurities},
      {"futures order unreadable", "UPDATE records SET body = '[]' WHERE kind = 'futures_order'",
       remote::Market::kFutures},
      {"futures account gone", "DELETE FROM records WHERE kind = 'futures_account'",
       remote::Market::kFutures},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.Remove();
    {
      DeskRun run(path_);
      ASSERT_EQ(run.Request(1, LoginMessage("carol", remote::Market::kSecurities, "good-carol"))
                    .error_code,
                0);
      ASSERT_EQ(run.Request(1, FundOrder(carol, security::Direction::kBuy, 200)).error_code, 0);
      ASSERT_EQ(
          run.Request(1, LoginMessage("carol", remote::Market::kFutures, "good-carol")).error_code,
          0);
      const remote::TradeMessage buy =
          run.Request(1, FuturesOrder("carol", future::Direction::kBuy, future::Offset::kOpen, 1));
      ASSERT_NE(buy.error_code, 0);  // a price below the limits: refused, and kept
    }
    Sql(path_, c.damage);
    const std::string rows = "SELECT account, kind, key, body, seq FROM records ORDER BY seq";
    const std::vector<std::string> before = Sql(path_, rows);
    {
      DeskRun run(path_);
      for (remote::Market market : {remote::Market::kSecurities, remote::Market::kFutures}) {
        for (uint64_t session : {1, 2}) {
          const remote::TradeMessage reply =
              run.Request(session, LoginMessage("carol", market, "good-carol"));
          if (market == c.refused) {
            EXPECT_EQ(reply.error_text, remote::msg::kAccountUnreadable);
          } else {
            EXPECT_EQ(reply.error_code, 0) << reply.error_text;
          }
        }
      }
      EXPECT_EQ(
          run.Request(3, LoginMessage("bob", remote::Market::kSecurities, "good-bob")).error_code,
          0);
      const remote::TradeMessage order =
          c.refused == remote::Market::kSecurities
              ? FundOrder(carol, security::Direction::kBuy, 100)
              : FuturesOrder("carol", future::Direction::kBuy, future::Offset::kOpen, 1);
      EXPECT_EQ(run.Request(1, order).error_text, remote::msg::kNotLoggedIn);
      run.Steps(3);
    }
    std::vector<std::string> after = Sql(path_, rows + "");
    std::erase_if(after, [](const std::string& row) { return row.rfind("bob", 0) == 0; });
    EXPECT_EQ(after, before);
  }
}

// A restart ends every order left alive, securities as futures, and frees
// exactly what it held back; an order of a price type no longer taken (it
// froze the ask, its record shows no price) frees all it froze too.
TEST_F(TradeDeskTest, RestartEndsRestingSecuritiesOrdersAndFreesWhatTheyFroze) {
  const std::string account = "lena-sim-securities";
  // A resting buy of 1,000 at a price of eighths below the bid: its amount
  // and the minimum fee (5) are whole numbers.
  {
    DeskRun run(path_);
    ASSERT_EQ(
        run.Request(1, LoginMessage("lena", remote::Market::kSecurities, "good-lena")).error_code,
        0);
    run.Request(1, FundOrder(account, security::Direction::kSell, 100));  // subscribes the quote
    const md::Instrument quote = run.Quote(kFund);
    const double price = std::floor(quote.bid_price[0] * 8 - 1) / 8;
    ASSERT_GE(price, quote.lower_limit);
    remote::TradeMessage rest = FundOrder(account, security::Direction::kBuy, 1000);
    rest.securities_order[0].price_type = security::PriceType::kLimit;
    rest.securities_order[0].limit_price = price;
    ASSERT_EQ(run.Request(1, WithOrderId(rest, "rest-1")).error_code, 0);
    run.Steps(3);
    const security::Account held = run.Pushed(1).securities_accounts.back();
    EXPECT_EQ(held.buy_frozen_balance, price * 1000);
    EXPECT_EQ(held.buy_frozen_fee, 5);
    EXPECT_EQ(held.available, 10'000'000 - price * 1000 - 5);
  }
  // An alive buy of a price type no longer taken, as a run before wrote it:
  // it froze 9,021 and a fee of 5.
  Sql(path_,
      "UPDATE records SET body = json_set(body,"
      " '$.available', json_extract(body, '$.available') - 9026,"
      " '$.buy_frozen_balance', json_extract(body, '$.buy_frozen_balance') + 9021,"
      " '$.buy_frozen_fee', json_extract(body, '$.buy_frozen_fee') + 5)"
      " WHERE kind = 'securities_account';"
      "INSERT INTO records SELECT account, kind, replace(key, 'rest-1', 'old-7'),"
      " json_set(body, '$.order_id', 'old-7', '$.price_type', 7, '$.limit_price', 0),"
      " (SELECT MAX(seq) + 1 FROM records) FROM records WHERE key LIKE '%|rest-1';");
  DeskRun run(path_);
  ASSERT_EQ(
      run.Request(1, LoginMessage("lena", remote::Market::kSecurities, "good-lena")).error_code, 0);
  run.Steps(3);
  const remote::RecordBatch seen = run.Pushed(1);
  std::map<std::string, security::Order> orders;
  for (const security::Order& o : seen.securities_orders) orders[o.order_id] = o;
  for (const char* id : {"rest-1", "old-7"}) {
    EXPECT_EQ(orders[id].status, security::OrderStatus::kFinished) << id;
    EXPECT_EQ(orders[id].status_msg, remote::msg::kClosedByRestart) << id;
  }
  const security::Account& freed = seen.securities_accounts.back();
  EXPECT_EQ(freed.available, 10'000'000);
  EXPECT_EQ(freed.buy_frozen_balance, 0);
  EXPECT_EQ(freed.buy_frozen_fee, 0);
  EXPECT_EQ(freed.asset, 10'000'000);
  // The journal holds the same.
  const remote::RecordBatch kept = TradeJournal(path_).Load(account);
  EXPECT_EQ(kept.securities_accounts.back().available, 10'000'000);
  for (const security::Order& o : kept.securities_orders) {
    EXPECT_EQ(o.status, security::OrderStatus::kFinished) << o.order_id;
  }
}

// Codes no book takes are refused with the book's texts, and no order of
// them is kept.
TEST_F(TradeDeskTest, UnknownOrderCodesAreRefused) {
  const std::string stock = "mia-sim-securities";
  DeskRun run(path_);
  for (remote::Market market : {remote::Market::kFutures, remote::Market::kSecurities}) {
    ASSERT_EQ(run.Request(1, LoginMessage("mia", market, "good-mia")).error_code, 0);
  }
  auto securities = [&](int direction, int price_type) {
    remote::TradeMessage m = FundOrder(stock, security::Direction::kBuy, 100);
    m.securities_order[0].direction = static_cast<security::Direction>(direction);
    m.securities_order[0].price_type = static_cast<security::PriceType>(price_type);
    m.securities_order[0].limit_price = 3;
    return m;
  };
  auto futures = [&](int price_type, int force_close) {
    remote::TradeMessage m =
        FuturesOrder("mia", future::Direction::kBuy, future::Offset::kOpen, 80000);
    m.futures_order[0].price_type = static_cast<future::PriceType>(price_type);
    m.futures_order[0].force_close = static_cast<uint8_t>(force_close);
    return m;
  };
  struct Case {
    const char* name;
    remote::TradeMessage order;
    std::string refusal;
  };
  const Case cases[] = {
      {"securities price type 2", securities(0, 2), "下单失败, 价格类型错误"},
      {"securities price type 7", securities(0, 7), "下单失败, 价格类型错误"},
      {"securities price type -1", securities(0, -1), "下单失败, 价格类型错误"},
      {"securities direction 2", securities(2, 0), "下单失败, 下单方向错误"},
      {"futures force close 0", futures(1, 0), "下单失败, 强平标志错误"},
      {"futures force close 9", futures(1, 9), "下单失败, 强平标志错误"},
      {"futures force close 255", futures(1, 255), "下单失败, 强平标志错误"},
      {"futures price type 7", futures(7, 1), "下单失败, 价格类型错误"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    const std::string id = "odd-" + std::to_string(++serial);
    EXPECT_EQ(run.Request(1, WithOrderId(c.order, id)).error_text, c.refusal) << c.name;
  }
  run.Steps(3);
  const TradeJournal journal(path_);
  EXPECT_TRUE(journal.Load(stock).securities_orders.empty());
  for (const future::Order& o : journal.Load("mia").futures_orders) {
    EXPECT_EQ(o.status, future::OrderStatus::kFinished) << o.order_id;
  }
}

// Each book trades its own market: an order for the other one is refused
// with the symbol, and kept nowhere (the futures book's own orders are
// tested above).
TEST_F(TradeDeskTest, OrdersForTheOtherMarketAreRefused) {
  const std::string stock = "ned-sim-securities";
  DeskRun run(path_);
  for (remote::Market market : {remote::Market::kFutures, remote::Market::kSecurities}) {
    ASSERT_EQ(run.Request(1, LoginMessage("ned", market, "good-ned")).error_code, 0);
  }
  auto order_of = [&](remote::Market market, const std::string& exchange,
                      const std::string& instrument) {
    remote::TradeMessage m =
        market == remote::Market::kSecurities
            ? FundOrder(stock, security::Direction::kBuy, 100)
            : FuturesOrder("ned", future::Direction::kBuy, future::Offset::kOpen, 3);
    if (market == remote::Market::kSecurities) {
      m.securities_order[0].exchange_id = exchange;
      m.securities_order[0].instrument_id = instrument;
    } else {
      m.futures_order[0].exchange_id = exchange;
      m.futures_order[0].instrument_id = instrument;
    }
    return m;
  };
  const std::string not_securities = remote::msg::kNotSecuritiesInstrument;
  const std::string not_futures = simulator::msg::kNotFuturesInstrument;
  struct Case {
    remote::Market market;
    const char* exchange;
    const char* instrument;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {remote::Market::kSecurities, "SHFE", "cu2508", not_securities + "SHFE.cu2508"},
      {remote::Market::kSecurities, "CFFEX", "IF2506", not_securities + "CFFEX.IF2506"},
      {remote::Market::kSecurities, "CFFEX", "HO2506-C-2300",
       not_securities + "CFFEX.HO2506-C-2300"},
      {remote::Market::kSecurities, "SSE", "000300", not_securities + "SSE.000300"},
      {remote::Market::kFutures, "SSE", "600036", not_futures + "SSE.600036"},
      {remote::Market::kFutures, "SSE", "510050", not_futures + "SSE.510050"},
      {remote::Market::kSecurities, "SSE", "510050", ""},
      {remote::Market::kSecurities, "SSE", "600036", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange) + "." + c.instrument);
    const remote::TradeMessage reply = run.Request(1, order_of(c.market, c.exchange, c.instrument));
    EXPECT_EQ(reply.error_text, c.refusal);
  }
  run.Steps(3);
  const TradeJournal journal(path_);
  for (const security::Order& o : journal.Load(stock).securities_orders) {
    EXPECT_EQ(o.exchange_id, "SSE") << o.order_id;
  }
  for (const future::Order& o : journal.Load("ned").futures_orders) {
    EXPECT_EQ(o.exchange_id, "SHFE") << o.order_id;
  }
}

// Every field of a futures order that the server refuses, refused with its
// text; the account then logs in again after a restart, each refused order
// that the simulator kept coming back finished with its refusal. Codes and
// volumes no record can hold are refused before any record is made.
TEST_F(TradeDeskTest, RefusedFuturesOrdersLeaveTheAccountReadableAfterRestart) {
  using future::Direction;
  using future::Offset;
  struct Case {
    const char* name;
    std::function<void(future::InsertOrder&)> change;
    std::string refusal;
    bool kept;  // the simulator made a record of it
  };
  const double kNaNPrice = std::nan("");
  const std::string kBadUnit = std::string(remote::msg::kBadUnit) + "99";
  const Case cases[] = {
      {"direction 0", [](auto& o) { o.direction = static_cast<Direction>(0); },
       simulator::msg::kBadDirection, true},
      {"direction 3", [](auto& o) { o.direction = static_cast<Direction>(3); },
       simulator::msg::kBadDirection, false},
      {"direction -1", [](auto& o) { o.direction = static_cast<Direction>(-1); },
       simulator::msg::kBadDirection, false},
      {"offset 0", [](auto& o) { o.offset = static_cast<Offset>(0); }, simulator::msg::kBadOffset,
       true},
      {"offset 4", [](auto& o) { o.offset = Offset::kCloseYesterday; }, simulator::msg::kBadOffset,
       true},
      {"offset 7", [](auto& o) { o.offset = static_cast<Offset>(7); }, simulator::msg::kBadOffset,
       false},
      {"offset -1", [](auto& o) { o.offset = static_cast<Offset>(-1); }, simulator::msg::kBadOffset,
       false},
      {"volume 0", [](auto& o) { o.volume = 0; }, simulator::msg::kBadVolume, true},
      {"volume -1", [](auto& o) { o.volume = -1; }, simulator::msg::kBadVolume, false},
      {"volume lowest", [](auto& o) { o.volume = std::numeric_limits<int32_t>::min(); },
       simulator::msg::kBadVolume, false},
      {"price type 0", [](auto& o) { o.price_type = static_cast<future::PriceType>(0); },
       simulator::msg::kBadPriceType, true},
      {"price type 255", [](auto& o) { o.price_type = static_cast<future::PriceType>(255); },
       simulator::msg::kBadPriceType, true},
      {"volume condition 9",
       [](auto& o) { o.volume_condition = static_cast<future::OrderVolumeCondition>(9); },
       simulator::msg::kBadCondition, true},
      {"time condition 255",
       [](auto& o) { o.time_condition = static_cast<future::OrderTimeCondition>(255); },
       simulator::msg::kBadCondition, true},
      {"price NaN", [&](auto& o) { o.limit_price = kNaNPrice; }, simulator::msg::kBadPrice, true},
      {"price infinite", [](auto& o) { o.limit_price = std::numeric_limits<double>::infinity(); },
       simulator::msg::kBadPrice, true},
      {"price -10", [](auto& o) { o.limit_price = -10; }, simulator::msg::kBadPrice, true},
      {"price off the tick", [](auto& o) { o.limit_price += 5; }, simulator::msg::kPriceNotTick,
       true},
      {"unknown instrument", [](auto& o) { o.instrument_id = "cu9999"; },
       std::string(remote::msg::kUnknownSymbol) + "SHFE.cu9999", false},
      {"force close 0", [](auto& o) { o.force_close = 0; }, remote::msg::kBadForceClose, false},
      // The units' totals, and beyond the last unit.
      {"unit -1", [](auto& o) { o.unit_id = -1; }, kBadUnit, false},
      {"unit 100", [](auto& o) { o.unit_id = 100; }, kBadUnit, false},
      {"unit highest", [](auto& o) { o.unit_id = std::numeric_limits<int32_t>::max(); }, kBadUnit,
       false},
      {"order id with a control character", [](auto& o) { o.order_id = "a\tb"; },
       remote::msg::kBadOrderId + std::to_string(128), false},
      {"server's order id", [](auto& o) { o.order_id = "b7-1"; }, remote::msg::kReservedOrderId,
       false},
  };
  std::map<std::string, std::string> kept;  // order id -> refusal
  {
    DeskRun run(path_);
    ASSERT_EQ(
        run.Request(1, LoginMessage("rita", remote::Market::kFutures, "good-rita")).error_code, 0);
    // The quote first: the price cases are taken from it.
    const remote::TradeMessage low =
        run.Request(1, FuturesOrder("rita", Direction::kBuy, Offset::kOpen, 1));
    ASSERT_EQ(low.error_text, simulator::msg::kPriceOutOfLimit);
    kept[low.order_id] = low.error_text;
    const double ask = run.BestAsk(kFuture);
    ASSERT_GT(ask, 0);
    int serial = 0;
    for (const Case& c : cases) {
      remote::TradeMessage m = FuturesOrder("rita", Direction::kBuy, Offset::kOpen, ask);
      m.futures_order[0].order_id = "r" + std::to_string(++serial);
      c.change(m.futures_order[0]);
      const remote::TradeMessage reply = run.Request(1, m);
      EXPECT_EQ(reply.error_code, 1) << c.name;
      EXPECT_EQ(reply.error_text, c.refusal) << c.name;
      if (c.kept) kept[m.futures_order[0].order_id] = c.refusal;
    }
  }
  DeskRun run(path_);
  const remote::TradeMessage login =
      run.Request(1, LoginMessage("rita", remote::Market::kFutures, "good-rita"));
  EXPECT_EQ(login.error_code, 0) << login.error_text;
  std::map<std::string, std::string> restored;
  for (const future::Order& o : run.Pushed(1).futures_orders) {
    EXPECT_EQ(o.status, future::OrderStatus::kFinished) << o.order_id;
    restored[o.order_id] = o.last_msg;
  }
  EXPECT_EQ(restored, kept);
}

// One account is logged in on 32 connections at most: the next one is
// refused saying so, while a connection logged in already logs in again and
// other accounts are served; a closed connection frees its place.
TEST_F(TradeDeskTest, OneAccountHoldsAtMost32Connections) {
  DeskRun run(path_);
  const auto login = [&run](uint64_t session, const std::string& user) {
    return run.Request(session, LoginMessage(user, remote::Market::kFutures, "good-" + user));
  };
  ASSERT_EQ(TradeDesk::kMostSessionsPerAccount, 32u);
  for (uint64_t session = 1; session <= 32; ++session) {
    ASSERT_EQ(login(session, "zed").error_code, 0) << session;
  }
  const remote::TradeMessage refused = login(33, "zed");
  EXPECT_EQ(refused.error_code, 1);
  EXPECT_EQ(refused.error_text, "登录失败, 该账户同时在线的连接数已达上限: 32");
  EXPECT_EQ(run.Request(33, FuturesOrder("zed", future::Direction::kBuy, future::Offset::kOpen, 1))
                .error_text,
            remote::msg::kNotLoggedIn);
  EXPECT_EQ(login(32, "zed").error_code, 0);
  EXPECT_EQ(login(33, "amy").error_code, 0);
  EXPECT_EQ(
      run.Request(34, LoginMessage("zed", remote::Market::kSecurities, "good-zed")).error_code, 0);
  run.desk().OnClose(5);
  EXPECT_EQ(login(33, "zed").error_code, 0);
  EXPECT_EQ(login(35, "zed").error_text, refused.error_text);
}

}  // namespace
}  // namespace vexa::trade_server
