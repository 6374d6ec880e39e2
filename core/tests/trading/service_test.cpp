// The simulator inside an engine: commands in, records out through the
// store's apply path, matching as quotes move from step to step.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vexa/backtest/backtest_service.h"
#include "vexa/base/civil_date.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/simulator/sim_messages.h"
#include "vexa/trading/sim_trade_service.h"

namespace {

using namespace vexa;
namespace msg = vexa::simulator::msg;

// Puts instrument records into the store on request, as the market-data
// service does when quotes move.
class QuoteFeed : public EngineService {
 public:
  const char* Name() const override { return "feed"; }
  // Poll uses context_ to apply records, so Publish and Remove have no effect until the engine has
  // called Start.
  void Start(EngineContext& context) override { context_ = &context; }
  // A pending removal is served alone in its own poll and returns true, so a record published in
  // the same step is applied only at the next poll; this lets a test delete a record and then
  // create a new one.
  bool Poll(EngineContext&) override {
    if (remove_) {
      remove_ = false;
      // Applying an empty pointer under the symbol deletes that instrument's record from the
      // store.
      context_->Apply("SHFE.cu2601", std::shared_ptr<md::Instrument>());
      return true;
    }
    // Returning false tells the engine the feed had nothing to do in this round.
    if (!pending_) return false;
    context_->Apply(pending_->symbol, pending_);
    // Each published record is applied once; a second Publish before a poll replaces the first,
    // which is then never applied.
    pending_.reset();
    return true;
  }
  // Deletes the instrument's record at the next poll.
  void Remove() { remove_ = true; }
  // Each call builds a new record rather than changing the one in the store, so pointers a test
  // kept to older records keep their old values. Only the first price level is filled, with 10
  // lots on each side.
  void Publish(double last, double bid, double ask, double settlement = 70080) {
    auto ins = std::make_shared<md::Instrument>();
    ins->symbol = "SHFE.cu2601";
    ins->instrument_id = "cu2601";
    ins->info = info_;
    ins->last_price = last;
    ins->bid_price[0] = bid;
    ins->ask_price[0] = ask;
    ins->bid_volume[0] = ins->ask_volume[0] = 10;
    // The limits sit 10% either side of the pre-settlement price of 70,000.
    ins->upper_limit = 77000;
    ins->lower_limit = 63000;
    ins->pre_settlement = 70000;
    ins->settlement = settlement;
    pending_ = ins;
  }

 private:
  // Every record published shares this one info object, so deleting the instrument and publishing
  // it again changes the record but not its rates.
  std::shared_ptr<md::InstrumentInfo> info_ = [] {
    auto info = std::make_shared<md::InstrumentInfo>();
    info->exchange_id = "SHFE";
    // A tick of 10 makes a limit price such as 70,005 invalid, which is what the refusal test
    // relies on.
    info->price_tick = 10;
    info->volume_multiple = 5;
    // For example, 70,000 x 5 x 10% = 35,000 per lot.
    info->margin = 35000;  // 10% at the pre-settlement price
    // A commission of 2 per lot: an order of 2 lots costs 4.
    info->commission = 2;
    // The session spans the whole day, so orders are accepted whatever the wall-clock time is when
    // the tests run.
    info->trading_time.day = {{"00:00:00", "24:00:00"}};
    return info;
  }();
  EngineContext* context_ = nullptr;
  std::shared_ptr<md::Instrument> pending_;
  bool remove_ = false;
};

class SimServiceTest : public ::testing::Test {
 protected:
  // The quote is published and stepped into the store before the login, so the instrument record
  // already exists when the local-sim account opens.
  void SetUp() override {
    feed_ = std::make_shared<QuoteFeed>();
    sim_ = std::make_shared<trading::SimTradeService>();
    api_ = CreateEngine(LkApiOptions{}, nullptr, {feed_, sim_});
    feed_->Publish(70000, 69990, 70010);
    Step();
    auto login = std::make_shared<future::ReqLogin>("acc");
    login->backend = future::kBackendLocalSim;
    Run(login);
    ASSERT_EQ(login->error_code, 0) << login->error_text;
  }
  void TearDown() override { api_->Close(); }

  // Three rounds with zero wait; the tests that expect a quote's effect after one Step rely on it
  // settling within these rounds.
  void Step() {
    for (int i = 0; i < 3; ++i) api_->RunOnce(0);
  }
  // Runs the engine until the command is finished, giving up after 3 seconds, and then asserts
  // that it finished.
  void Run(std::shared_ptr<UserCommand> command) {
    api_->SubmitCommand(command);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (command->status != kCommandFinished && std::chrono::steady_clock::now() < end)
      api_->RunOnce(1);
    ASSERT_EQ(command->status, kCommandFinished);
  }
  // This helper does not check the outcome: a refused order still comes back with its error code,
  // error text and order id filled in for the caller to check.
  std::shared_ptr<future::InsertOrder> Order(future::Direction d, future::Offset o, double price,
                                             int volume) {
    auto c = std::make_shared<future::InsertOrder>("acc");
    c->exchange_id = "SHFE";
    c->instrument_id = "cu2601";
    c->direction = d;
    c->offset = o;
    c->limit_price = price;
    c->volume = volume;
    Run(c);
    return c;
  }
  // Looks the key up among the first reader's nodes of type T and returns null when it is absent,
  // so tests can assert that a record is present or gone.
  template <typename T>
  std::shared_ptr<ContentNode<T>> Node(const std::string& key) {
    auto& nodes = api_->GetDataStore()->readers.front()->template Nodes<T>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
  }

  std::shared_ptr<QuoteFeed> feed_;
  std::shared_ptr<trading::SimTradeService> sim_;
  std::shared_ptr<LkApi> api_;
};

TEST_F(SimServiceTest, LoginIsReadyAndOpensTheAccount) {
  auto login = Node<future::LoginContent>("acc");
  ASSERT_TRUE(login && login->snap);
  EXPECT_TRUE(login->snap->logged_in);
  EXPECT_TRUE(login->snap->data_ready);
  auto account = Node<future::Account>("acc|0|CNY");
  ASSERT_TRUE(account && account->latest);
  // The account opens with a balance of 10,000,000.
  EXPECT_DOUBLE_EQ(account->latest->balance, 10000000);

  auto other = std::make_shared<future::ReqLogin>("relay");
  // Only the local-sim backend is served here, so a login naming the relay backend must fail.
  other->backend = future::kBackendRelay;
  Run(other);
  EXPECT_NE(other->error_code, 0);
}

TEST_F(SimServiceTest, OrderTradePositionAndAccountRecords) {
  auto c = Order(future::Direction::kBuy, future::Offset::kOpen, 70010, 2);
  ASSERT_EQ(c->error_code, 0) << c->error_text;
  ASSERT_FALSE(c->order_id.empty());
  auto order = Node<future::Order>("acc|" + c->order_id);
  ASSERT_TRUE(order && order->latest);
  EXPECT_EQ(order->latest->status, future::OrderStatus::kFinished);
  EXPECT_EQ(order->latest->volume_left, 0);
  auto position = Node<future::Position>("acc|0|SHFE.cu2601");
  ASSERT_TRUE(position && position->latest);
  EXPECT_EQ(position->latest->volume_long_today, 2);
  // Pointer equality: the position refers to the very instrument node held in the store.
  EXPECT_EQ(position->latest->instrument, Node<md::Instrument>("SHFE.cu2601"));
  auto account = Node<future::Account>("acc|0|CNY");
  // The buy fills at the ask of 70,010 and is marked at the last price of 70,000, so (70,000 -
  // 70,010) x 2 x 5 = -100 of float loss, plus 2 lots x 2 = 4 of commission.
  EXPECT_NEAR(account->latest->balance, 10000000 - 100 - 4, 1e-6);
  // One fill of 2 lots gives one trade record.
  EXPECT_EQ(api_->GetDataStore()->readers.front()->Nodes<future::Trade>().size(), 1u);
}

TEST_F(SimServiceTest, RevaluationSendsNewPositionAndAccountRecords) {
  Order(future::Direction::kBuy, future::Offset::kOpen, 70010, 2);
  auto position = Node<future::Position>("acc|0|SHFE.cu2601");
  auto account = Node<future::Account>("acc|0|CNY");
  // These are kept so the test can check that revaluation sends new records rather than changing
  // the old ones.
  const auto position_before = position->latest;
  const auto account_before = account->latest;
  // 2 lots of 5 bought at 70,010, marked at 70,100: 900 of profit; 4 of
  // commission paid.
  feed_->Publish(70100, 70090, 70110);
  Step();
  ASSERT_NE(position->latest, position_before);
  EXPECT_DOUBLE_EQ(position->latest->float_profit_long, 900);
  EXPECT_DOUBLE_EQ(position->latest->position_profit_long, 900);
  EXPECT_DOUBLE_EQ(position->latest->last_price, 70100);
  EXPECT_EQ(position->latest->volume_long_today, 2);
  EXPECT_EQ(position->latest->user_key, "acc");
  EXPECT_EQ(position->latest->GetKey(), "acc|0|SHFE.cu2601");
  EXPECT_EQ(position->latest->instrument, Node<md::Instrument>("SHFE.cu2601"));
  EXPECT_DOUBLE_EQ(position_before->float_profit_long, -100);  // a record sent stays as it was
  ASSERT_NE(account->latest, account_before);
  EXPECT_DOUBLE_EQ(account->latest->float_profit, 900);
  // Balance is 10,000,000 + 900 of float profit - 4 of commission.
  EXPECT_DOUBLE_EQ(account->latest->balance, 10000000 + 900 - 4);
  EXPECT_EQ(account->latest->currency, "CNY");

  // The instrument's record deleted and made anew: the position links the
  // new one.
  const auto old_instrument = Node<md::Instrument>("SHFE.cu2601");
  feed_->Remove();
  // The deletion and the new record are stepped separately, so that the store holds no instrument
  // record in between.
  Step();
  feed_->Publish(70200, 70190, 70210);
  Step();
  const auto instrument = Node<md::Instrument>("SHFE.cu2601");
  ASSERT_NE(instrument, nullptr);
  ASSERT_NE(instrument, old_instrument);
  EXPECT_EQ(position->latest->instrument, instrument);
  // (70,200 - 70,010) x 2 x 5 = 1,900.
  EXPECT_DOUBLE_EQ(position->latest->float_profit_long, 1900);
}

TEST_F(SimServiceTest, RefusalFailsTheCommandWithARecordAndANotice) {
  // 70,005 is not a multiple of the tick of 10, so the order is refused. It still gets an id, a
  // finished order record and one notice.
  auto c = Order(future::Direction::kBuy, future::Offset::kOpen, 70005, 1);
  EXPECT_NE(c->error_code, 0);
  EXPECT_EQ(c->error_text, msg::kPriceNotTick);
  ASSERT_FALSE(c->order_id.empty());
  auto order = Node<future::Order>("acc|" + c->order_id);
  ASSERT_TRUE(order && order->latest);
  EXPECT_EQ(order->latest->status, future::OrderStatus::kFinished);
  EXPECT_EQ(order->latest->last_msg, msg::kPriceNotTick);
  auto& notices = api_->GetDataStore()->readers.front()->Nodes<future::Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices.begin()->second->latest->content.find(msg::kPriceNotTick), std::string::npos);
}

TEST_F(SimServiceTest, RestingOrderTradesWhenTheQuoteMoves) {
  // A bid of 70,000 is below the ask of 70,010, so the order rests alive until the next quote's
  // ask comes down to 70,000.
  auto c = Order(future::Direction::kBuy, future::Offset::kOpen, 70000, 1);
  auto order = Node<future::Order>("acc|" + c->order_id);
  EXPECT_EQ(order->latest->status, future::OrderStatus::kAlive);
  feed_->Publish(69990, 69980, 70000);
  Step();
  EXPECT_EQ(order->latest->status, future::OrderStatus::kFinished);
  EXPECT_DOUBLE_EQ(order->latest->trade_price, 70000);

  auto cancel = std::make_shared<future::CancelOrder>("acc");
  cancel->order_id = c->order_id;
  Run(cancel);
  // Cancelling an order that has already finished fails with its own message.
  EXPECT_EQ(cancel->error_text, msg::kCancelFinished);
}

TEST_F(SimServiceTest, TransferAndRates) {
  auto transfer = std::make_shared<future::TransferMoney>("acc");
  transfer->amount = 2000000;
  // 10,000,000 + 2,000,000 = 12,000,000.
  transfer->money_in = true;
  Run(transfer);
  EXPECT_EQ(transfer->error_code, 0);
  EXPECT_DOUBLE_EQ(Node<future::Account>("acc|0|CNY")->latest->balance, 12000000);

  auto margin = std::make_shared<future::SetMarginRate>("acc");
  margin->symbol = "SHFE.cu2601";
  margin->margin = 26000;
  Run(margin);
  auto commission = std::make_shared<future::SetCommissionRate>("acc");
  commission->symbol = "SHFE.cu2601";
  // Only the first commission slot is set; the close commission is left unset and reads back as
  // NaN.
  commission->commissions[0] = 50;
  Run(commission);
  // The rate record is keyed by account and bare instrument id, without the exchange.
  auto rate = Node<future::Rate>("acc|cu2601");
  ASSERT_TRUE(rate && rate->latest);
  EXPECT_DOUBLE_EQ(rate->latest->margin, 26000);
  EXPECT_DOUBLE_EQ(rate->latest->open_commission, 50);
  EXPECT_TRUE(std::isnan(rate->latest->close_commission));

  auto bad = std::make_shared<future::TransferMoney>("acc");
  // money_in is left as constructed; the expected error shows the transfer is taken as a
  // withdrawal larger than the funds.
  bad->amount = 1e12;
  Run(bad);
  EXPECT_EQ(bad->error_text, msg::kWithdrawTooMuch);
  auto unknown = std::make_shared<future::TransferMoney>("nobody");
  Run(unknown);
  EXPECT_EQ(unknown->error_text, msg::kUnknownAccount);
}

TEST_F(SimServiceTest, SettlementWritesOneSnapshotPerDay) {
  Order(future::Direction::kBuy, future::Offset::kOpen, 70010, 1);
  const int64_t day =
      trading::SimTradeService::TradingDayOf(1767225600000000000, market::TradingCalendar());
  sim_->SettleTradingDay(day);
  // Settling the same trading day a second time writes nothing more.
  sim_->SettleTradingDay(day);  // once per day
  Step();
  auto* history = api_->GetAccountHisService();
  ASSERT_EQ(history, sim_->AccountHistory());
  auto all = history->ListRecords(0, INT64_MAX);
  auto snaps =
      history->SelectRecords(all, 2, [](const auto&, const auto& r) { return r.type == 8; });
  // Two settlements of one day leave a single record of the selected type.
  ASSERT_EQ(snaps.size(), 1u);
  auto position = Node<future::Position>("acc|0|SHFE.cu2601");
  // Settlement turns today's lot into a history lot.
  EXPECT_EQ(position->latest->volume_long_his, 1);
  EXPECT_EQ(position->latest->volume_long_today, 0);
}

// A contract traded and flat again is followed by no account, yet it is
// settled and traded again at its latest quote.
TEST_F(SimServiceTest, FlatContractIsSettledAndTradedAgainAtItsLatestQuote) {
  Order(future::Direction::kBuy, future::Offset::kOpen, 70010, 1);
  auto close = Order(future::Direction::kSell, future::Offset::kCloseToday, 69990, 1);
  ASSERT_EQ(close->error_code, 0) << close->error_text;
  auto position = Node<future::Position>("acc|0|SHFE.cu2601");
  // Opened and closed the same day, the account holds nothing in the contract.
  ASSERT_EQ(position->latest->volume_long_today, 0);
  feed_->Publish(70300, 70290, 70310, 70250);
  Step();
  // Two quotes with different settlements; only the later one, 70,350, should be used.
  feed_->Publish(70400, 70390, 70410, 70350);
  Step();
  // Marked at the settlement of the last quote, as every position is.
  sim_->SettleTradingDay(
      trading::SimTradeService::TradingDayOf(1767225600000000000, market::TradingCalendar()));
  Step();
  EXPECT_DOUBLE_EQ(position->latest->last_price, 70350);
  EXPECT_EQ(position->latest->volume_long_his, 0);
  // Logging in again revalues the positions at their quotes.
  feed_->Publish(70420, 70400, 70410, 70350);
  Step();
  auto login = std::make_shared<future::ReqLogin>("acc");
  login->backend = future::kBackendLocalSim;
  Run(login);
  // The login revalues the position at the last price of 70,420 from the quote published just
  // before it.
  Step();
  EXPECT_DOUBLE_EQ(position->latest->last_price, 70420);

  // At the market: the ask of the last quote; resting: filled when a quote
  // reaches its price.
  auto market = Order(future::Direction::kBuy, future::Offset::kOpen, 70410, 1);
  EXPECT_DOUBLE_EQ(Node<future::Order>("acc|" + market->order_id)->latest->trade_price, 70410);
  auto resting = Order(future::Direction::kBuy, future::Offset::kOpen, 70380, 1);
  auto order = Node<future::Order>("acc|" + resting->order_id);
  EXPECT_EQ(order->latest->status, future::OrderStatus::kAlive);
  feed_->Publish(70380, 70370, 70380, 70350);
  Step();
  EXPECT_EQ(order->latest->status, future::OrderStatus::kFinished);
  EXPECT_DOUBLE_EQ(order->latest->trade_price, 70380);
  // 2 lots of 5 at 70,410 and 70,380, marked at 70,380: 150 of loss.
  EXPECT_EQ(position->latest->volume_long_today, 2);
  // (70,380 - 70,410) x 5 + (70,380 - 70,380) x 5 = -150.
  EXPECT_DOUBLE_EQ(position->latest->float_profit_long, -150);
  EXPECT_DOUBLE_EQ(position->latest->last_price, 70380);
}

// A backtest settles its days through the backtest clock; a login later in
// the period still reports the trading day being replayed.
TEST(SimBacktest, LoginReportsTheReplayedTradingDay) {
  const market::TradingCalendar calendar;
  auto backtest = md::BackTestService::Create(LocalMidnight(DaysFromCivil(2026, 1, 5)),
                                              LocalMidnight(DaysFromCivil(2026, 1, 7)));
  backtest->Attach(calendar);
  LkApiOptions options;
  // The backtest service drives the engine's clock, so the trading day a login reports follows the
  // replay, not the wall clock.
  options.backtest_service = backtest;
  auto api = CreateEngine(options, nullptr, {std::make_shared<trading::SimTradeService>()});
  auto login_day = [&](const std::string& account) {
    auto login = std::make_shared<future::ReqLogin>(account);
    login->backend = future::kBackendLocalSim;
    api->SubmitCommand(login);
    // The loop is capped at 100 rounds; an empty string is returned when there is no login record,
    // so a failure shows up as a mismatch rather than a crash.
    for (int i = 0; i < 100 && login->status != kCommandFinished; ++i) api->RunOnce(0);
    auto& nodes = api->GetDataStore()->readers.front()->Nodes<future::LoginContent>();
    auto it = nodes.find(account);
    return it == nodes.end() || !it->second->latest ? std::string()
                                                    : it->second->latest->trading_day;
  };
  EXPECT_EQ(login_day("first"), "20260105");
  backtest->FinishDay();
  // Finishing the day and updating the clock, followed by one round, moves the replay on to the
  // next trading day before the second login.
  backtest->UpdateDateTime();
  api->RunOnce(0);
  EXPECT_EQ(login_day("second"), "20260106");
  api->Close();
}

TEST(SimTradingDay, EveningWeekendAndHolidayBelongToTheNextTradingDay) {
  // 2026-01-02 is a Friday; times are UTC+8 wall clock.
  auto at = [](int day, int hour) {
    // 3,600,000,000,000 ns is one hour, so at(3, 0) falls 72 hours after the base, at midnight
    // three days later.
    return 1767283200000000000LL + (day * 24LL + hour) * 3600000000000LL;
  };
  // 2026-09-30, a Wednesday before the October holidays (1 to 7 October).
  auto autumn = [](int day, int hour) {
    return 1790697600000000000LL + (day * 24LL + hour) * 3600000000000LL;
  };
  const market::TradingCalendar calendar;
  const struct {
    const char* when;
    int64_t time;
    int64_t trading_day;
  } cases[] = {
      {"Friday day session", at(0, 10), at(0, 0)},
      {"Friday night", at(0, 21), at(3, 0)},
      {"Saturday", at(1, 10), at(3, 0)},
      {"Monday morning", at(3, 9), at(3, 0)},
      {"evening before the holidays", autumn(0, 21), autumn(8, 0)},
      {"inside the holidays", autumn(3, 10), autumn(8, 0)},
      {"last holiday evening", autumn(7, 20), autumn(8, 0)},
  };
  for (const auto& c : cases) {
    // The case name goes into the failure message to show which moment failed.
    EXPECT_EQ(trading::SimTradeService::TradingDayOf(c.time, calendar), c.trading_day) << c.when;
  }
}

}  // namespace
