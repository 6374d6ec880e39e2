// The account base: the waits of its requests, per-unit views, queries,
// notices and order-status lines, over a real engine.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "account/store_access.h"
#include "account_fixture.h"
#include "vexa/store/reuse_view_key.h"

namespace account_test {
namespace {

class AccountBaseTest : public EngineTest {
 protected:
  void SetUp() override { StartEngine(); }
};

// Each case gives a fresh account the engine to wait with by SetApi. On the fixture's engine the
// cancel returns and prints exactly one failure line. On the second engine the wait check throws
// first, so the runtime_error escapes the request and nothing is printed.
TEST_F(AccountBaseTest, RequestsWaitWithTheCheckOfTheAccountsOwnEngine) {
  // A second engine in the process, whose waits stop at once.
  auto stopped = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {});
  // Every wait this engine runs ends at once, by throwing "stopped".
  stopped->SetWaitCheck([] { throw std::runtime_error("stopped"); });
  const struct {
    const char* what;
    std::shared_ptr<vexa::LkApi> engine;
    bool stops;
  } cases[] = {{"own engine, no check", api, false}, {"stopped engine", stopped, true}};
  for (const auto& c : cases) {
    NoticeRecorder printer;
    auto account = MakeAccount("A");
    account->SetApi(c.engine, nullptr);
    try {
      // No service serves it: the engine refuses it on submission.
      account->CancelStockOrder("O1", printer.Notify());
      // This line is reached only when the request returned, so only a case whose engine does not
      // stop may get here.
      EXPECT_FALSE(c.stops) << c.what;
      ASSERT_EQ(printer.lines.size(), 1u) << c.what;
      EXPECT_TRUE(printer.lines[0].starts_with("通知: 撤单失败, 委托单号:O1, ")) << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(c.stops) << c.what;
      EXPECT_STREQ(e.what(), "stopped");
      EXPECT_TRUE(printer.lines.empty()) << c.what;
    }
  }
  stopped->Close();
}

// GetOrders, GetPositions and GetTrades return a reference to one map per unit. The same address
// on each call shows it is cached. Records applied after the map was fetched appear in it. Orders
// of every unit belong to unit 0's map, while positions keep to their own unit. Another account's
// records never enter.
TEST_F(AccountBaseTest, PerUnitMapsAreCachedLiveAndFiltered) {
  auto account = MakeAccount("A");
  auto& orders = account->GetOrders(0);
  EXPECT_EQ(&orders, &account->GetOrders(0));
  EXPECT_TRUE(orders.empty());

  Apply(MakeOrder("A", "O1"));
  Apply(MakeOrder("A", "O2", 7));  // any unit belongs to unit 0's orders
  Apply(MakeOrder("B", "O3"));     // another account's
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders.count("O1"), 1u);
  EXPECT_EQ(orders.count("O2"), 1u);

  // Two positions that differ only in unit. Unlike the orders above, only the unit 0 record is
  // keyed into unit 0's map, under "SHFE.cu2601".
  for (int unit : {0, 7}) {
    auto position = std::make_shared<vexa::future::Position>();
    position->user_key = "A";
    position->exchange_id = "SHFE";
    position->instrument_id = "cu2601";
    position->unit_id = unit;
    Apply(position);
  }
  auto& positions = account->GetPositions(0);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions.begin()->first, "SHFE.cu2601");
  EXPECT_EQ(positions.begin()->second->latest->unit_id, 0);

  auto trade = std::make_shared<vexa::future::Trade>();
  trade->user_key = "A";
  trade->order_id = "O1";
  trade->exchange_trade_id = "T1";
  // The map is fetched before the trade is applied, so its size of 1 below shows the map is live.
  // It is keyed by the exchange trade id.
  auto& trades = account->GetTrades(0);
  Apply(trade);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades.begin()->first, "T1");
  EXPECT_EQ(account->GetTrade("T1"), trades.begin()->second);
  EXPECT_EQ(account->GetOrder("O1"), orders.at("O1"));
  // O3 belongs to account B, so looking it up on A finds nothing.
  EXPECT_EQ(account->GetOrder("O3"), nullptr);
}

// After EnableTradingUnit(5), unit 0 resolves to unit 5. It gets the same orders map, and its
// empty account record is made with unit_id 5.
TEST_F(AccountBaseTest, DefaultUnitTakesThePlaceOfUnitZero) {
  auto account = MakeAccount("A");
  account->EnableTradingUnit(5);
  EXPECT_EQ(&account->GetOrders(0), &account->GetOrders(5));
  EXPECT_EQ(account->GetAccount(0)->latest->unit_id, 5);
}

// The range check comes before the enabled check: unit 100 on an account without units raises the
// range message, not the disabled one. Unit 0 passes on both accounts, giving 0 or the default
// unit 5.
TEST_F(AccountBaseTest, CurrentUnitResolution) {
  auto off = MakeAccount("A");
  auto on = MakeAccount("B");
  on->EnableTradingUnit(5);
  const std::string range = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
  const std::string disabled = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";
  const struct {
    Lumak2::LkBaseAccount* account;
    int unit;
    // A negative expected marks a case that must throw invalid_argument with exactly `message`.
    int expected;  // -1: raises `message`
    std::string message;
  } cases[] = {
      {off.get(), -1, -1, range},   {off.get(), 100, -1, range}, {off.get(), 0, 0, ""},
      {off.get(), 3, -1, disabled}, {on.get(), 0, 5, ""},        {on.get(), 99, 99, ""},
      {on.get(), 100, -1, range},
  };
  for (const auto& c : cases) {
    if (c.expected >= 0) {
      EXPECT_EQ(c.account->GetCurrentUnitID(c.unit), c.expected) << c.unit;
      continue;
    }
    try {
      c.account->GetCurrentUnitID(c.unit);
      // Reached only when GetCurrentUnitID returned instead of throwing.
      ADD_FAILURE() << "unit " << c.unit << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message) << c.unit;
    }
  }
}

// GetAccount makes an empty record keyed user|unit|currency, here "A|0|CNY". It has balance 0 and
// both user fields set to the account key. A second call returns the same node rather than making
// another.
TEST_F(AccountBaseTest, AbsentAccountAndPositionAreMadeEmptyOnce) {
  auto account = MakeAccount("A");
  auto node = account->GetAccount(0);
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ(node->key, "A|0|CNY");
  EXPECT_EQ(node->latest->currency, "CNY");
  EXPECT_EQ(node->latest->user_key, "A");
  EXPECT_EQ(node->latest->user_id, "A");
  EXPECT_EQ(node->latest->balance, 0.0);
  EXPECT_EQ(account->GetAccount(0), node);

  // The engine's record for the key takes the place of the empty one.
  auto engine_record = std::make_shared<vexa::future::Account>(*node->latest);
  engine_record->balance = 12.5;
  Apply(engine_record);
  EXPECT_EQ(account->GetAccount(0)->latest->balance, 12.5);

  auto instrument = std::make_shared<vexa::md::Instrument>();
  instrument->symbol = "SHFE.cu2401";
  auto instrument_node = Apply(instrument);
  // A symbol that names no instrument gets an empty position outside the
  // store, made anew at each call.
  const struct {
    const char* symbol;
    const char* exchange_id;
    const char* instrument_id;
    bool known;
  } cases[] = {{"SHFE.cu2401", "SHFE", "cu2401", true},
               {"cu2401", "cu2401", "cu2401", false},
               {"", "", "", false}};
  // Only the known symbol's position lives in the store: the same node on every call, listed in
  // the map, and pointing at the instrument node. "cu2401" has no exchange part, so both ids
  // become the whole text. The empty symbol gives empty ids.
  for (const auto& c : cases) {
    auto position = account->GetPosition(c.symbol, 0);
    ASSERT_TRUE(position && position->latest) << c.symbol;
    EXPECT_EQ(position->latest->exchange_id, c.exchange_id);
    EXPECT_EQ(position->latest->instrument_id, c.instrument_id);
    EXPECT_EQ(position->latest->instrument, c.known ? instrument_node : nullptr);
    // Two calls return the same node only for a known symbol. The unknown ones are rebuilt on each
    // call.
    EXPECT_EQ(account->GetPosition(c.symbol, 0) == position, c.known) << c.symbol;
    EXPECT_EQ(account->GetPositions(0).contains(c.symbol), c.known) << c.symbol;
  }
}

// PositionChanged answers per record key, user|unit|symbol. It is false before any change, then
// true only for the exact key of the applied record. A different instrument or account stays
// false.
TEST_F(AccountBaseTest, PositionChangesAreToldPerRecordKey) {
  auto account = MakeAccount("A");
  auto instrument = std::make_shared<vexa::md::Instrument>();
  instrument->symbol = "SHFE.cu2401";
  Apply(instrument);
  auto position = account->GetPosition("SHFE.cu2401", 0);
  EXPECT_FALSE(account->PositionChanged(position->key));
  auto changed = std::make_shared<vexa::future::Position>(*position->latest);
  changed->volume_long_today = 2;
  Apply(changed);
  EXPECT_TRUE(account->PositionChanged("A|0|SHFE.cu2401"));
  EXPECT_FALSE(account->PositionChanged("A|0|SHFE.cu2402"));
  EXPECT_FALSE(account->PositionChanged("B|0|SHFE.cu2401"));
}

TEST_F(AccountBaseTest, ANewEngineDropsEveryCachedView) {
  auto account = MakeAccount("A");
  const auto& orders = account->GetOrders(0);
  Apply(MakeOrder("A", "O1"));
  account->GetAccount(0);
  ASSERT_EQ(orders.size(), 1u);
  // This is the key of unit 0's CNY account record, whose view GetAccount(0) above caused to
  // exist.
  const std::string account_record = vexa::future::AccountBase::MakeKey("A", 0, "CNY");
  ASSERT_NE(account->FindAccountView(account_record), nullptr);

  // The same engine again keeps the views.
  account->SetApi(api, nullptr);
  EXPECT_EQ(&account->GetOrders(0), &orders);

  // StartEngine replaces the fixture's api with a new engine. Handing that engine to the account
  // drops every view it cached for the old one.
  api->Close();
  StartEngine();
  account->SetApi(api, nullptr);
  EXPECT_EQ(account->FindAccountView(account_record), nullptr);
  EXPECT_EQ(account->FindPositionView(Lumak2::LkBaseAccount::UnitKey("A", 0)), nullptr);
  EXPECT_TRUE(account->GetOrders(0).empty());
  // The old map stays readable as it was.
  EXPECT_EQ(orders.size(), 1u);
}

// Securities orders are keyed by user key and order id ("A|S-A"), while GetStockOrder and
// GetStockTrade take the bare id. No securities account record was applied, so GetStockAccount
// finds none.
TEST_F(AccountBaseTest, SecuritiesQueriesAnswerOnlyThisAccount) {
  auto account = MakeAccount("A");
  for (const char* key : {"A", "B"}) {
    auto order = std::make_shared<vexa::security::Order>();
    order->user_key = key;
    order->order_id = std::string("S-") + key;
    Apply(order);
    auto trade = std::make_shared<vexa::security::Trade>();
    trade->user_key = key;
    trade->trade_id = std::string("T-") + key;
    Apply(trade);
  }
  const auto& orders = account->GetStockOrders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders.begin()->first, "A|S-A");
  EXPECT_EQ(account->GetStockTrades().size(), 1u);
  EXPECT_NE(account->GetStockTrade("T-A"), nullptr);
  EXPECT_EQ(account->GetStockTrade("T-B"), nullptr);
  EXPECT_NE(account->GetStockOrder("S-A"), nullptr);
  EXPECT_EQ(account->GetStockOrder("S-B"), nullptr);
  EXPECT_EQ(account->GetStockAccount(), nullptr);
}

// A notice record for account `key`. Its id keeps notices of one account apart.
std::shared_ptr<vexa::future::Notice> MakeNotice(const std::string& key, const std::string& id,
                                                 const std::string& content) {
  auto notice = std::make_shared<vexa::future::Notice>();
  notice->user_key = key;
  notice->notice_id = id;
  notice->content = content;
  return notice;
}

// A notice applied before subscribing is not printed. Instead, each subscription prints its own
// connection line. Later notices are printed once, each prefixed with their own account. Once an
// account is destroyed, its notices print nothing.
TEST_F(AccountBaseTest, NoticesArePrintedOnceUnderTheirOwnAccount) {
  NoticeRecorder printer;
  Apply(MakeNotice("A", "0", "早先的通知"));
  auto a = MakeAccount("A");
  auto b = MakeAccount("B");
  a->SubscribeNotice(printer.TimedNotify());
  b->SubscribeNotice(printer.TimedNotify());
  EXPECT_EQ(printer.lines,
            (std::vector<std::string>{"通知: 账户 A 与交易服务器的网络连接已建立.",
                                      "通知: 账户 B 与交易服务器的网络连接已建立."}));
  printer.lines.clear();

  Apply(MakeNotice("A", "1", "资金不足"));
  Apply(MakeNotice("B", "1", "已撤单"));
  EXPECT_EQ(printer.lines,
            (std::vector<std::string>{"通知: 账户 A 资金不足", "通知: 账户 B 已撤单"}));

  printer.lines.clear();
  // Destroying account A ends its notice subscription, so A's next notice reaches no printer.
  a.reset();
  Apply(MakeNotice("A", "2", "无人收听"));
  EXPECT_TRUE(printer.lines.empty());
}

// Each step applies a new record built on the previous step's, so changes accumulate: the last
// step still has 0 left and the message. A step that changes only the exchange order id prints no
// line. A status without a name prints empty after 状态.
TEST_F(AccountBaseTest, OrderStatusLines) {
  NoticeRecorder printer;
  auto account = MakeAccount("A");
  account->TrackOrderStatus(printer.Notify());
  auto relay = MakeAccount("R", Lumak2::AccountType::kRelay);
  relay->TrackOrderStatus(printer.Notify());

  const std::string head =
      "通知: 账户 A, 订单号:O1, 合约代码:SHFE.cu2601, 开平:OPEN, 方向:BUY, 委托数量:3, ";
  auto order = MakeOrder("A", "O1");
  // Copies the current record before changing it, so every Apply gets a new record. It returns
  // only the lines that this Apply printed.
  auto changed = [&](auto change) {
    order = std::make_shared<vexa::future::Order>(*order);
    change(*order);
    printer.lines.clear();
    Apply(order);
    return printer.lines;
  };
  using Lines = std::vector<std::string>;
  const struct {
    const char* what;
    std::function<void(vexa::future::Order&)> change;
    Lines lines;
  } steps[] = {
      {"new order", [](auto&) {}, {head + "未成交数量:3, 价格:5.500000, 状态:ALIVE"}},
      {"only the exchange order id", [](auto& o) { o.exchange_order_id = "X9"; }, {}},
      {"partly filled",
       [](auto& o) { o.volume_left = 1; },
       {head + "未成交数量:1, 价格:5.500000, 状态:ALIVE"}},
      {"finished with a message",
       [](auto& o) {
         o.volume_left = 0;
         o.status = vexa::future::OrderStatus::kFinished;
         o.last_msg = "全部成交";
       },
       {head + "未成交数量:0, 价格:5.500000, 状态:FINISHED, 信息:全部成交"}},
      {"a code without a name",
       [](auto& o) { o.status = vexa::future::OrderStatus::kInvalid; },
       {head + "未成交数量:0, 价格:5.500000, 状态:, 信息:全部成交"}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(changed(step.change), step.lines) << step.what;
  }

  printer.lines.clear();
  Apply(MakeOrder("B", "O2"));  // another account's order
  // The relay account tracks order status but prints no lines. Account A ignores B's order.
  Apply(MakeOrder("R", "O3"));  // the relay account prints no order lines
  EXPECT_TRUE(printer.lines.empty());
}

// A newer record of an order is applied after the step's snapshot, before
// the account's callback runs (a callback under an id that sorts first): the
// line has its message part when the step's record has a message, and that
// part shows the message as applied. Futures and securities orders alike.
const struct StepMessageCase {
  const char* what;
  const char* step_message;
  const char* newer_message;
  const char* part;
} kStepMessageCases[] = {
    {"no message in the step's record", "", "已撤单", ""},
    {"a message in both", "报单成功", "已撤单", ", 信息:已撤单"},
};

// The interloper's callback, under an id that sorts first, applies `newer` before the account's
// callback runs. The message part is present only when the step's record has one. The text it
// shows is the newer record's message, as the second case's expected part shows.
TEST_F(AccountBaseTest, OrderLineMessageIsDecidedByTheRecordOfTheStep) {
  NoticeRecorder printer;
  auto account = MakeAccount("A");
  account->TrackOrderStatus(printer.Notify());
  // A view of alive orders whose update callbacks run alongside the account's.
  auto interloper = Lumak2::FirstReader(*store).CreateView<vexa::future::Order>(
      vexa::ReuseViewKey::kAliveOrder, true, nullptr);
  std::shared_ptr<vexa::future::Order> newer;
  interloper->AddUpdateCallback("", [&](auto, bool) {
    // `newer` is cleared on first use, so the replacement happens once per case and not again on
    // the later step.
    if (newer) store->ReplaceRecord(std::exchange(newer, nullptr));
  });
  int number = 0;
  for (const auto& c : kStepMessageCases) {
    const std::string id = "M" + std::to_string(++number);
    auto order = MakeOrder("A", id);
    Apply(order);
    auto step = std::make_shared<vexa::future::Order>(*order);
    step->status = vexa::future::OrderStatus::kFinished;
    step->last_msg = c.step_message;
    newer = std::make_shared<vexa::future::Order>(*step);
    newer->last_msg = c.newer_message;
    printer.lines.clear();
    Apply(step);
    // Runs the step that applies the newer record. The expected lines show it adds no second line.
    api->RunOnce(0);  // the newer record's own step: no news, no line
    EXPECT_EQ(printer.lines,
              std::vector<std::string>{"通知: 账户 A, 订单号:" + id +
                                       ", 合约代码:SHFE.cu2601, 开平:OPEN, 方向:BUY, 委托数量:3, "
                                       "未成交数量:3, 价格:5.500000, 状态:FINISHED" +
                                       c.part})
        << c.what;
  }
}

// A securities account whose order-status view the test reaches.
class StockAccount : public PlainAccount {
 public:
  // The account type makes this a securities account, whose lines carry no 开平 part.
  StockAccount() : PlainAccount("S", Lumak2::AccountType::kRizoStock) {}
  // Exposes the account's own order-status view so the test can add a callback that runs first.
  vexa::NodeDbView<vexa::security::Order>& StatusView() { return *m_stock_order_status_view; }
};

// The securities twin of the test above, using the account's own status view instead of a separate
// reader. The message lives in status_msg, and the same two cases decide whether the 信息 part
// appears.
TEST_F(AccountBaseTest, StockOrderLineMessageIsDecidedByTheRecordOfTheStep) {
  NoticeRecorder printer;
  auto account = std::make_shared<StockAccount>();
  account->SetApi(api, monitor);
  account->TrackOrderStatus(printer.Notify());
  std::shared_ptr<vexa::security::Order> newer;
  account->StatusView().AddUpdateCallback("", [&](auto, bool) {
    if (newer) store->ReplaceRecord(std::exchange(newer, nullptr));
  });
  int number = 0;
  for (const auto& c : kStepMessageCases) {
    const std::string id = "T" + std::to_string(++number);
    auto order = std::make_shared<vexa::security::Order>();
    order->user_key = "S";
    order->exchange_id = "SSE";
    order->instrument_id = "510050";
    order->order_id = id;
    order->volume_orign = 100;
    order->volume_left = 100;
    order->limit_price = 2.5;
    Apply(order);
    auto step = std::make_shared<vexa::security::Order>(*order);
    step->status = vexa::security::OrderStatus::kFinished;
    step->status_msg = c.step_message;
    newer = std::make_shared<vexa::security::Order>(*step);
    newer->status_msg = c.newer_message;
    printer.lines.clear();
    Apply(step);
    api->RunOnce(0);
    EXPECT_EQ(printer.lines, std::vector<std::string>{"通知: 账户 S, 订单号:" + id +
                                                      ", 合约代码:SSE.510050, 方向:BUY, "
                                                      "委托数量:100, 未成交数量:100, "
                                                      "价格:2.500000, 状态:FINISHED" +
                                                      c.part})
        << c.what;
  }
}

}  // namespace
}  // namespace account_test
