// The GUI state document: the web JSON of the futures records, the document
// built from the store, and the diff messages of one connection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/units/trading_unit_service.h"
#include "web_gui/diff_tracker.h"
#include "web_gui/gui_rows.h"
#include "web_gui/gui_state_document.h"
#include "web_gui/web_trade_json.h"

namespace {

using Lumak2::web::DiffTracker;
using Lumak2::web::GuiRun;
using Lumak2::web::GuiState;
using Lumak2::web::GuiSubscription;
using Lumak2::web::GuiTradeViews;

// A quiet NaN fed into records and cases to show how the JSON writers treat values that are not
// numbers.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Writes compactly with kWriteNanAndInfFlag, so NaN comes out as the bare word NaN instead of
// making the writer fail; the expected texts below use this form.
std::string Text(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                    rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>
      writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

// Runs one of the web writers (WriteOrder, WriteTrade) into a fresh document with that document's
// allocator and returns its text.
template <typename R, typename Write>
std::string RecordText(const R& record, Write write) {
  rapidjson::Document document;
  write(record, document, document.GetAllocator());
  return Text(document);
}

// A content node keyed SHFE.cu2601 whose latest instrument carries the given volume multiple. With
// with_snap false, snap stays empty; the position cases use this to show that the cost is then
// left out.
vexa::NodePtr<vexa::md::Instrument> InstrumentNode(double multiplier, bool with_snap = true) {
  auto info = std::make_shared<vexa::md::InstrumentInfo>();
  info->volume_multiple = multiplier;
  auto instrument = std::make_shared<vexa::md::Instrument>();
  instrument->info = info;
  auto node = std::make_shared<vexa::ContentNode<vexa::md::Instrument>>("SHFE.cu2601");
  node->latest = instrument;
  if (with_snap) node->snap = instrument;
  return node;
}

// The expected text fixes the writer's member order and names, volume_orign spelled as it stands,
// default strings as "" and enums as names such as UNKNOWN and FINISHED. The NaN limit price is
// kept and written as NaN.
TEST(WebTradeJson, OrderWritesItsOwnNamesAndKeepsNan) {
  vexa::future::Order order;
  order.order_id = "o1";
  order.exchange_id = "SHFE";
  order.instrument_id = "cu2601";
  order.limit_price = kNan;
  order.status = vexa::future::OrderStatus::kFinished;
  EXPECT_EQ(RecordText(order, Lumak2::web::WriteOrder),
            R"({"order_id":"o1","exchange_order_id":"","exchange_id":"SHFE",)"
            R"("instrument_id":"cu2601","volume_orign":0,"volume_left":0,"limit_price":NaN,)"
            R"("insert_date_time":0,"last_msg":"","direction":"UNKNOWN","offset":"UNKNOWN",)"
            R"("status":"FINISHED"})");
}

// trade_id equals the exchange trade id alone, without the order id that the row key adds. An
// offset with no entry in the name table is written as an empty string.
TEST(WebTradeJson, TradeIdIsTheExchangeTradeIdAlone) {
  vexa::future::Trade trade;
  trade.order_id = "o1";
  trade.exchange_trade_id = "t9";
  trade.direction = vexa::future::Direction::kSell;
  trade.offset = vexa::future::Offset::kCloseYesterday;  // no name in the table
  EXPECT_EQ(RecordText(trade, Lumak2::web::WriteTrade),
            R"({"order_id":"o1","trade_id":"t9","exchange_trade_id":"t9","exchange_id":"",)"
            R"("instrument_id":"","price":0.0,"volume":0,"commission":0.0,)"
            R"("trade_date_time":0,"direction":"SELL","offset":""})");
}

// One position case: long today volume, long open price, whether the instrument has a snap, the
// expected open_cost_long text, and whether open_price_long should appear.
struct PositionCase {
  const char* name;
  int32_t long_volume;
  double open_price_long;
  bool instrument_snap;
  const char* expected_cost;  // "open_cost_long" text, or nullptr when left out
  bool expects_open_price;
};

class WebPositionJson : public ::testing::TestWithParam<PositionCase> {};

// The short side's NaN float profit is dropped instead of written, float_profit (the sum of both
// sides) goes with it, and the finite short position price 40 stays.
TEST_P(WebPositionJson, CostsAndNanMembers) {
  const PositionCase& c = GetParam();
  vexa::future::Position position;
  position.volume_long_today = c.long_volume;
  position.open_price_long = c.open_price_long;
  position.float_profit_short = kNan;
  position.position_price_short = 40;
  position.instrument = InstrumentNode(10, c.instrument_snap);
  rapidjson::Document document;
  Lumak2::web::WritePosition(position, document, document.GetAllocator());
  EXPECT_FALSE(document.HasMember("float_profit_short"));
  EXPECT_FALSE(document.HasMember("float_profit"));  // the NaN side spreads to the sum
  EXPECT_EQ(document["position_price_short"].GetDouble(), 40);
  EXPECT_EQ(document.HasMember("open_price_long"), c.expects_open_price);
  if (c.expected_cost == nullptr) {
    EXPECT_FALSE(document.HasMember("open_cost_long"));
  } else {
    EXPECT_EQ(Text(document["open_cost_long"]), c.expected_cost);
  }
  EXPECT_EQ(document["pos_long"].GetInt(), c.long_volume);
}

// For priced, open_cost_long = 2 lots × 40 × multiplier 10 = 800.0. A NaN price drops both price
// and cost, a flat side still writes a cost of 0.0, and without an instrument snap the cost goes
// while the price stays.
INSTANTIATE_TEST_SUITE_P(Cases, WebPositionJson,
                         ::testing::Values(PositionCase{"priced", 2, 40, true, "800.0", true},
                                           PositionCase{"nan_price", 2, kNan, true, nullptr, false},
                                           PositionCase{"flat", 0, 40, true, "0.0", true},
                                           PositionCase{"no_instrument_snap", 2, 40, false, nullptr,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys come out in byte order, so "B" (0x42) sorts before "a" and "b", with "ab" right after "a";
// entries holding a null node are written as null.
TEST(WebTradeJson, NodeMapInByteOrderWithNullForEmptyNodes) {
  vexa::NodeMap<vexa::future::Order> orders;
  const std::string keys[] = {"b", "B", "a", "ab"};
  for (const std::string& key : keys) orders.emplace(key, nullptr);
  rapidjson::Document document;
  Lumak2::web::WriteNodeMap(orders, document, document.GetAllocator());
  EXPECT_EQ(Text(document), R"({"B":null,"a":null,"ab":null,"b":null})");
}

// A duration of -1 writes the bare symbol. A positive duration wraps the symbol in an array beside
// dur_nano. 0 keeps the bare symbol with dur_nano. The action member lists the run's account in
// run mode, with the user as both account name and id.
TEST(GuiDocument, SubscriptionForms) {
  GuiRun run{"acc", "user", "/p/s.py", "s.py", false};
  GuiState state;
  state.subscribed = {GuiSubscription{0, "SHFE.cu2601", -1},
                      GuiSubscription{1, "SHFE.cu2601", 60'000'000'000},
                      GuiSubscription{2, "SHFE.cu2601", 0}};
  rapidjson::Document document;
  Lumak2::web::WriteGuiDocument(run, state, document);
  EXPECT_EQ(Text(document["subscribed"]),
            R"([{"symbol":"SHFE.cu2601"},{"symbol":["SHFE.cu2601"],"dur_nano":60000000000},)"
            R"({"symbol":"SHFE.cu2601","dur_nano":0}])");
  EXPECT_EQ(Text(document["action"]),
            R"({"accounts":{"acc":{"md_url_status":true,"account_key":"acc",)"
            R"("account_name":"user","account_id":"user","account_type":"FUTURE"}},)"
            R"("mode":"run","md_url_status":true,"user_name":"user","file_path":"/p/s.py",)"
            R"("file_name":"s.py"})");
}

// With no account record, the trade's CNY account holds only _lumak_stat, which is null until a
// report is set. The snapshot at time 0 holds a null account. The second write into the same
// document shows the report then filling the stat.
TEST(GuiDocument, FinishedBacktestWithoutAccountRecordCarriesOnlyTheReport) {
  GuiRun run{"acc", "user", "", "", true};
  GuiState state;
  state.clock.finished = true;
  rapidjson::Document document;
  Lumak2::web::WriteGuiDocument(run, state, document);
  EXPECT_EQ(Text(document["trade"]), R"({"acc":{"accounts":{"CNY":{"_lumak_stat":null}}}})");
  EXPECT_EQ(Text(document["snapshots"]), R"({"0":{"accounts":{"CNY":null}}})");

  auto report = std::make_shared<Lumak2::ProfitReport>();
  report->ror = 0.1f;
  report->sharpe_ratio = 1.5f;
  state.report = report;
  Lumak2::web::WriteGuiDocument(run, state, document);
  const auto& stat = document["trade"]["acc"]["accounts"]["CNY"]["_lumak_stat"];
  // ror is a float, so 0.1f widened to double is written as 0.10000000149011612.
  EXPECT_EQ(Text(stat["ror"]), "0.10000000149011612");
  // sharpe_ratio1 is expected to repeat sharpe_ratio.
  EXPECT_EQ(stat["sharpe_ratio1"], stat["sharpe_ratio"]);
}

// Settled days are marked, so that the page, which keeps every snapshot it
// was sent, draws its equity curve from them alone.
TEST(GuiDocument, SnapshotsHoldEverySettledDayBesidesTheCurrentOne) {
  GuiRun run{"acc", "user", "", "", true};
  GuiState state;
  // The snapshot time selects which settled day, if any, is the current one: 300 matches the last
  // day, so three members result instead of four.
  state.snapshot_time = 300;
  const auto day = [](int64_t time, double balance) {
    auto account = std::make_shared<vexa::future::Account>();
    account->currency = "CNY";
    account->balance = balance;
    return Lumak2::web::GuiDaySnapshot{time, account};
  };
  // The day settled at the current time is the current snapshot.
  state.days = {day(100, 1000.5), day(200, 990), day(300, 7)};
  rapidjson::Document document;
  Lumak2::web::WriteGuiDocument(run, state, document);
  const auto& snapshots = document["snapshots"];
  ASSERT_EQ(snapshots.MemberCount(), 3u);
  EXPECT_EQ(snapshots["100"]["accounts"]["CNY"]["balance"].GetDouble(), 1000.5);
  EXPECT_EQ(snapshots["200"]["accounts"]["CNY"]["balance"].GetDouble(), 990);
  EXPECT_TRUE(snapshots["100"]["_lumak_settled"].GetBool());
  EXPECT_TRUE(snapshots["200"]["_lumak_settled"].GetBool());
  // The current snapshot carries the store's account (null here), not the settled day's balance of
  // 7, but it is still marked settled because a day closed at its time.
  EXPECT_EQ(Text(snapshots["300"]), R"({"accounts":{"CNY":null},"_lumak_settled":true})");

  // Between two settlements the current snapshot is no settled day.
  state.snapshot_time = 250;
  // With day 300 removed and the time at 250, no day matches the current snapshot, so it carries
  // no mark, while day 200 keeps its mark.
  state.days.pop_back();
  Lumak2::web::WriteGuiDocument(run, state, document);
  EXPECT_EQ(Text(document["snapshots"]["250"]), R"({"accounts":{"CNY":null}})");
  EXPECT_TRUE(document["snapshots"]["200"]["_lumak_settled"].GetBool());
}

// A live run's kept points of the curve travel with their balance alone,
// so that a page that connects late draws the same curve.
TEST(GuiDocument, LiveSnapshotsHoldTheKeptPointsOfTheCurve) {
  // A live run (backtest flag false) takes its earlier snapshots from the curve's (time, balance)
  // points.
  GuiRun run{"acc", "user", "", "", false};
  GuiState state;
  state.snapshot_time = 180;
  state.curve = {{60, 1000.5}, {120, 990}, {180, 995}};
  rapidjson::Document document;
  Lumak2::web::WriteGuiDocument(run, state, document);
  const auto& snapshots = document["snapshots"];
  ASSERT_EQ(snapshots.MemberCount(), 3u);
  // Earlier points hold only the CNY balance, written as a double, so 990 appears as 990.0.
  EXPECT_EQ(Text(snapshots["60"]), R"({"accounts":{"CNY":{"balance":1000.5}}})");
  EXPECT_EQ(Text(snapshots["120"]), R"({"accounts":{"CNY":{"balance":990.0}}})");
  // The point of the current time is the current snapshot, whole.
  EXPECT_EQ(Text(snapshots["180"]), R"({"accounts":{"CNY":null}})");
}

// finished sets whether the clock has ended, and expected_account is the CNY account text expected
// both in trade and in the current snapshot.
struct ShownAccountCase {
  const char* name;
  bool finished;
  const char* expected_account;  // the account member of "trade" and of the current snapshot
};

class GuiShownAccount : public ::testing::TestWithParam<ShownAccountCase> {};

// The store's record after the final settlement has started a new day; the
// last settled day holds that day's close profit, commission and risk ratio.
TEST_P(GuiShownAccount, FinishedBacktestShowsTheLastSettledDay) {
  const ShownAccountCase& c = GetParam();
  GuiRun run{"acc", "user", "", "", true};
  GuiState state;
  // When finished, the account shown is the last settled day (pre_balance 1000435, close_profit
  // -40, commission 3, risk 0.001954). While running, it is the store's latest record for the next
  // day.
  state.clock.finished = c.finished;
  state.snapshot_time = 300;
  auto next_day = std::make_shared<vexa::future::Account>();
  next_day->pre_balance = 1000392;
  next_day->balance = 1000392;
  next_day->margin = 1952.8;
  next_day->risk_ratio = 0.00195;
  auto node = std::make_shared<vexa::ContentNode<vexa::future::Account>>("acc|0|CNY");
  node->latest = next_day;
  state.account = node;
  auto settled = std::make_shared<vexa::future::Account>();
  settled->pre_balance = 1000435;
  settled->balance = 1000392;
  settled->close_profit = -40;
  settled->commission = 3;
  settled->margin = 1952.8;
  settled->risk_ratio = 0.001954;
  state.days = {Lumak2::web::GuiDaySnapshot{200, settled}};
  rapidjson::Document document;
  Lumak2::web::WriteGuiDocument(run, state, document);
  auto trade_account = Text(document["trade"]["acc"]["accounts"]["CNY"]);
  // A finished run appends _lumak_stat as the last member. It is cut off and the closing brace
  // restored, so both cases compare the same account text.
  if (c.finished) {
    const std::string stat = R"(,"_lumak_stat":null})";
    ASSERT_EQ(trade_account.substr(trade_account.size() - stat.size()), stat);
    trade_account = trade_account.substr(0, trade_account.size() - stat.size()) + "}";
  }
  EXPECT_EQ(trade_account, c.expected_account);
  EXPECT_EQ(Text(document["snapshots"]["300"]["accounts"]["CNY"]), c.expected_account);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiShownAccount,
    ::testing::Values(
        ShownAccountCase{
            "finished", true,
            R"({"currency":"","pre_balance":1000435.0,"balance":1000392.0,"client_equity":0.0,)"
            R"("available":0.0,"float_profit":0.0,"position_profit":0.0,"close_profit":-40.0,)"
            R"("frozen_margin":0.0,"margin":1952.8,"frozen_commission":0.0,"commission":3.0,)"
            R"("frozen_premium":0.0,"premium":0.0,"deposit":0.0,"withdraw":0.0,)"
            R"("risk_ratio":0.001954})"},
        ShownAccountCase{
            "running", false,
            R"({"currency":"","pre_balance":1000392.0,"balance":1000392.0,"client_equity":0.0,)"
            R"("available":0.0,"float_profit":0.0,"position_profit":0.0,"close_profit":0.0,)"
            R"("frozen_margin":0.0,"margin":1952.8,"frozen_commission":0.0,"commission":0.0,)"
            R"("frozen_premium":0.0,"premium":0.0,"deposit":0.0,"withdraw":0.0,)"
            R"("risk_ratio":0.00195})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The store of an engine with `services`, and the views of account "acc";
// a record applied is followed by `steps` engine steps.
class GuiStoreFixture : public ::testing::Test {
 protected:
  // services are handed to the engine, and steps is how many RunOnce calls follow each applied
  // record.
  GuiStoreFixture(vexa::ServiceList services, int steps)
      : services_(std::move(services)), steps_(steps) {}
  // The views read the engine's data store for account "acc". TearDown resets them before
  // api->Close(), so they are gone before the engine closes.
  void SetUp() override {
    api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, services_);
    store = api->GetDataStore();
    views = std::make_unique<GuiTradeViews>(*store, "acc");
  }
  void TearDown() override {
    views.reset();
    api->Close();
  }

  template <typename R>
  void Apply(std::shared_ptr<R> record) {
    store->ReplaceRecord(std::move(record));
    for (int i = 0; i < steps_; ++i) api->RunOnce(0);
  }

  vexa::ServiceList services_;
  int steps_;
  std::shared_ptr<vexa::LkApi> api;
  std::shared_ptr<vexa::NodeDb> store;
  std::unique_ptr<GuiTradeViews> views;
};

// An engine with no services.
class GuiDocumentStoreTest : public GuiStoreFixture {
 protected:
  GuiDocumentStoreTest() : GuiStoreFixture({}, 1) {}

  // Builds the document from the account views at the given snapshot time and hands it to the
  // connection's tracker. The tracker returns the message to send, or "" when nothing changed. It
  // keeps what it already sent, so results depend on the order of calls.
  std::string NextMessage(int64_t snapshot_time = 1) {
    GuiState state;
    views->CollectAccount(*store, state);
    state.snapshot_time = snapshot_time;
    rapidjson::Document document;
    Lumak2::web::WriteGuiDocument(run, state, document);
    return tracker.Message(document);
  }

  // An account of "acc" in CNY with balance 100 that differs only in risk_ratio, so successive
  // calls replace the same record.
  static std::shared_ptr<vexa::future::Account> Account(double risk_ratio) {
    auto account = std::make_shared<vexa::future::Account>();
    account->user_key = "acc";
    account->currency = "CNY";
    account->balance = 100;
    account->risk_ratio = risk_ratio;
    return account;
  }
  // An order of account key for SHFE.cu2601; the key lets a test add records of other accounts.
  static std::shared_ptr<vexa::future::Order> Order(const std::string& key, const std::string& id) {
    auto order = std::make_shared<vexa::future::Order>();
    order->user_key = key;
    order->exchange_id = "SHFE";
    order->instrument_id = "cu2601";
    order->order_id = id;
    return order;
  }

  // The run is a backtest, and the first message is expected to carry the _lumak_backtest clock.
  GuiRun run{"acc", "user", "/p/s.py", "s.py", true};
  DiffTracker tracker;
};

// The first message wraps the whole document as rtn_data, starting with action. A repeat with
// nothing changed yields "", and so does a new snapshot time while the account is still absent.
TEST_F(GuiDocumentStoreTest, FirstMessageHoldsEveryLeafThenNothingUntilAChange) {
  const std::string first = NextMessage();
  EXPECT_EQ(first.rfind(R"({"aid":"rtn_data","data":[{"action":)", 0), 0u) << first;
  EXPECT_NE(first.find(R"("_lumak_backtest":{"start_dt":0,"end_dt":0,"current_dt":0})"),
            std::string::npos);
  // An empty subscribed array has no leaf, so it is not sent.
  EXPECT_EQ(first.find("subscribed"), std::string::npos);  // [] has no leaf
  EXPECT_EQ(NextMessage(), "");
  EXPECT_EQ(NextMessage(2), "") << "a new snapshot whose only leaf is null";
  Apply(Account(0));
  // The message at time 2 is taken only to bring the tracker up to date with the new account; the
  // one at time 3 then starts with the new snapshot's account leaves.
  NextMessage(2);
  const std::string next = NextMessage(3);
  EXPECT_EQ(next.rfind(R"({"aid":"rtn_data","data":[{"snapshots":{"3":{"accounts":{"CNY":{)", 0),
            0u)
      << next;
}

TEST_F(GuiDocumentStoreTest, NanTravelsAsDashOnce) {
  NextMessage();
  // The NaN risk ratio is expected as "-" once. The same NaN again sends nothing, and 0.5 after it
  // is sent in both the trade account and snapshot 1.
  Apply(Account(kNan));
  const std::string with_account = NextMessage();
  EXPECT_NE(with_account.find(R"("risk_ratio":"-")"), std::string::npos) << with_account;
  EXPECT_EQ(NextMessage(), "");
  Apply(Account(0.5));
  EXPECT_EQ(NextMessage(),
            R"({"aid":"rtn_data","data":[{"trade":{"acc":{"accounts":{"CNY":{"risk_ratio":0.5}}}},)"
            R"("snapshots":{"1":{"accounts":{"CNY":{"risk_ratio":0.5}}}}}]})");
  // 0.5 + 1e-9 differs from 0.5 by far less than 1e-6, so the diff treats it as unchanged.
  Apply(Account(0.5 + 1e-9));
  EXPECT_EQ(NextMessage(), "") << "a change below 1e-6 is not sent";
}

// The rows of the GUI account's orders and trades, keyed by order id and by
// "<exchange trade id>|<order id>": every one at first, then only the ones
// changed since, each as its JSON text; other accounts' records stay out.
TEST_F(GuiDocumentStoreTest, RowsFollowTheChangedOrdersAlone) {
  // o1 is applied before the rows are built, yet the first TakeChanges still reports it, so the
  // first batch covers every existing row.
  Apply(Order("acc", "o1"));
  Lumak2::web::GuiRows rows(*store, "acc");
  Apply(Order("acc", "o2"));
  // Records of account "other" enter the store but are expected to stay out of the rows.
  Apply(Order("other", "x1"));
  auto trade = std::make_shared<vexa::future::Trade>();
  trade->user_key = "acc";
  trade->order_id = "o1";
  trade->exchange_trade_id = "t1";
  Apply(trade);
  auto other_trade = std::make_shared<vexa::future::Trade>(*trade);
  other_trade->user_key = "other";
  other_trade->exchange_trade_id = "t2";
  Apply(other_trade);
  // Three changes are expected: orders o1 and o2, then trade "t1|o1" last.
  auto changes = rows.TakeChanges();
  ASSERT_EQ(changes.size(), 3u);
  std::map<std::string, std::string> orders;
  for (const auto& change : changes) {
    if (change.table == Lumak2::web::GuiTable::kOrders) orders[change.key] = change.text;
  }
  EXPECT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders["o1"],
            R"({"order_id":"o1","exchange_order_id":"","exchange_id":"SHFE",)"
            R"("instrument_id":"cu2601","volume_orign":0,"volume_left":0,"limit_price":0.0,)"
            R"("insert_date_time":0,"last_msg":"","direction":"UNKNOWN","offset":"UNKNOWN",)"
            R"("status":""})");
  EXPECT_EQ(orders["o2"].rfind(R"({"order_id":"o2",)", 0), 0u) << orders["o2"];
  EXPECT_EQ(changes.back().table, Lumak2::web::GuiTable::kTrades);
  EXPECT_EQ(changes.back().key, "t1|o1");
  EXPECT_EQ(changes.back().text.rfind(R"({"order_id":"o1","trade_id":"t1",)", 0), 0u)
      << changes.back().text;
  // Taking the changes clears them, so a second take with nothing new is empty.
  EXPECT_TRUE(rows.TakeChanges().empty());
  // Replacing o1 with a new last_msg yields exactly one change, keyed o1, carrying the new text.
  auto changed = Order("acc", "o1");
  changed->last_msg = "x";
  Apply(changed);
  changes = rows.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].key, "o1");
  EXPECT_EQ(changes[0].table, Lumak2::web::GuiTable::kOrders);
  EXPECT_NE(changes[0].text.find(R"("last_msg":"x")"), std::string::npos) << changes[0].text;
}

// A counter account with trading units: the counter reports the account's
// own funds and positions (unit 0) and the units' trades without a unit; the
// trading-unit service books the units and totals them. The page shows the
// account's own figures, with prices, and the orders and trades of every
// unit; the units' books and totals stay where units are shown.
class GuiUnitAccountTest : public GuiStoreFixture {
 protected:
  // The trading-unit book service runs on an in-memory database, five engine steps follow each
  // record, and units keeps a typed handle to that service.
  GuiUnitAccountTest()
      : GuiStoreFixture({std::make_shared<vexa::units::TradingUnitBookService>(":memory:")}, 5),
        units(std::static_pointer_cast<vexa::units::TradingUnitBookService>(services_.front())) {}
  // An order of `unit`, then its trade as the counter reports it: no unit.
  void Fill(int unit, const std::string& id, int volume, double price) {
    // The order carries the unit. The trade that follows is a buy-open with no unit and a
    // commission of 1.5 per lot.
    auto order = std::make_shared<vexa::future::Order>();
    order->user_key = "acc";
    order->order_id = id;
    order->unit_id = unit;
    order->exchange_id = "DCE";
    order->instrument_id = "m2509";
    Apply(order);
    auto trade = std::make_shared<vexa::future::Trade>();
    trade->user_key = "acc";
    trade->order_id = id;
    trade->exchange_trade_id = "t-" + id;
    trade->exchange_id = "DCE";
    trade->instrument_id = "m2509";
    trade->direction = vexa::future::Direction::kBuy;
    trade->offset = vexa::future::Offset::kOpen;
    trade->volume = volume;
    trade->price = price;
    trade->commission = 1.5 * volume;
    Apply(trade);
  }
  // The counter's own figures of the account after 5 lots at 2396.8 on
  // average, valued at `last`.
  static std::shared_ptr<vexa::future::Account> OwnAccount(double last) {
    auto account = std::make_shared<vexa::future::Account>();
    account->user_key = "acc";
    account->currency = "CNY";
    account->pre_balance = 10'000'000;
    // At last = 2396 the profit is about (2396 - 2396.8) × 10 × 5 = -40 and the margin is 2396 ×
    // 10 × 5 × 0.08 = 9584, so the balance is about 10,000,000 - 40 - 7.5 = 9,999,952.5.
    account->position_profit = account->float_profit = (last - 2396.8) * 10 * 5;
    account->commission = 7.5;
    account->margin = last * 10 * 5 * 0.08;
    account->balance = account->pre_balance + account->position_profit - account->commission;
    account->available = account->balance - account->margin;
    account->risk_ratio = account->margin / account->balance;
    return account;
  }
  static std::shared_ptr<vexa::future::Position> OwnPosition() {
    auto position = std::make_shared<vexa::future::Position>();
    position->user_key = "acc";
    position->exchange_id = "DCE";
    position->instrument_id = "m2509";
    position->volume_long_today = 5;
    position->open_price_long = position->position_price_long = 2396.8;
    return position;
  }
  // The document the page sees for a live run at snapshot time 1.
  rapidjson::Document Document() {
    GuiState state;
    views->CollectAccount(*store, state);
    state.snapshot_time = 1;
    rapidjson::Document document;
    Lumak2::web::WriteGuiDocument(GuiRun{"acc", "user", "/p/s.py", "s.py", false}, state, document);
    return document;
  }
  // Reads the position straight from the store's first reader by the key of "acc", the unit and
  // DCE.m2509, or null when the unit has none; AccountOf does the same for the CNY account.
  std::shared_ptr<const vexa::future::Position> PositionOf(int unit) {
    auto& nodes = store->readers.front()->Nodes<vexa::future::Position>();
    auto it = nodes.find(vexa::future::PositionBase::MakeKey("acc", unit, "DCE.m2509"));
    return it == nodes.end() ? nullptr : it->second->latest;
  }
  std::shared_ptr<const vexa::future::Account> AccountOf(int unit) {
    auto& nodes = store->readers.front()->Nodes<vexa::future::Account>();
    auto it = nodes.find(vexa::future::AccountBase::MakeKey("acc", unit, "CNY"));
    return it == nodes.end() ? nullptr : it->second->latest;
  }

  std::shared_ptr<vexa::units::TradingUnitBookService> units;
};

TEST_F(GuiUnitAccountTest, PageShowsTheAccountsOwnFiguresBesideItsUnits) {
  // The account's own account and position come in first. Then unit 1 buys 4 lots at 2396 and unit
  // 2 buys 1 lot at 2400.
  Apply(OwnAccount(2396));
  Apply(OwnPosition());
  Fill(1, "o1", 4, 2396);
  Fill(2, "o2", 1, 2400);
  // The rows: the orders and trades of every unit.
  std::set<std::string> order_keys;
  std::set<std::string> trade_keys;
  // A fresh GuiRows reports every existing row: both units' orders, and trades keyed "<exchange
  // trade id>|<order id>".
  for (const auto& change : Lumak2::web::GuiRows(*store, "acc").TakeChanges()) {
    (change.table == Lumak2::web::GuiTable::kOrders ? order_keys : trade_keys).insert(change.key);
  }
  EXPECT_EQ(order_keys, (std::set<std::string>{"o1", "o2"}));
  EXPECT_EQ(trade_keys, (std::set<std::string>{"t-o1|o1", "t-o2|o2"}));
  // Each unit keeps its own book; the totals are filed too.
  constexpr int kTotals = vexa::TradingUnitService::kTotalsUnit;
  ASSERT_NE(AccountOf(kTotals), nullptr);
  // The expected totals balance is the units' commissions: -(4 × 1.5 + 1 × 1.5) = -7.5, matching
  // unit 1 at -6 and unit 2 at -1.5.
  EXPECT_DOUBLE_EQ(AccountOf(kTotals)->balance, -7.5);
  // Volume 5 on the totals is 4 + 1 from the two units.
  EXPECT_EQ(PositionOf(kTotals)->volume_long_today, 5);
  EXPECT_DOUBLE_EQ(PositionOf(1)->open_price_long, 2396.0);
  EXPECT_DOUBLE_EQ(PositionOf(2)->open_price_long, 2400.0);
  EXPECT_DOUBLE_EQ(AccountOf(1)->balance, -6.0);
  EXPECT_DOUBLE_EQ(AccountOf(2)->balance, -1.5);

  // The counter's figures as they were and after the quote moves to 2395.
  for (const double last : {2396.0, 2395.0}) {
    // The first pass reads the record applied at the start. The second applies the counter's
    // figures at 2395: profit about -90 and margin 2395 × 50 × 0.08 = 9580.
    if (last != 2396.0) Apply(OwnAccount(last));
    const rapidjson::Document document = Document();
    const rapidjson::Value& trade = document["trade"]["acc"];
    const rapidjson::Value& account = trade["accounts"]["CNY"];
    const auto own = OwnAccount(last);
    EXPECT_EQ(account["pre_balance"].GetDouble(), 10'000'000.0);
    EXPECT_EQ(account["balance"].GetDouble(), own->balance) << last;
    EXPECT_EQ(account["available"].GetDouble(), own->available) << last;
    EXPECT_EQ(account["margin"].GetDouble(), own->margin) << last;
    EXPECT_EQ(account["position_profit"].GetDouble(), own->position_profit) << last;
    EXPECT_EQ(account["commission"].GetDouble(), 7.5);
    // The current snapshot is expected to show the same account text as trade.
    EXPECT_EQ(Text(document["snapshots"]["1"]["accounts"]["CNY"]), Text(account));
    // Only the account's own position appears, at the counter's 2396.8 prices, not the units'
    // books at 2396 and 2400.
    ASSERT_EQ(trade["positions"].MemberCount(), 1u);
    const rapidjson::Value& position = trade["positions"]["DCE.m2509"];
    EXPECT_EQ(position["pos_long"].GetInt(), 5);
    EXPECT_EQ(position["pos_long_today"].GetInt(), 5);
    EXPECT_EQ(position["open_price_long"].GetDouble(), 2396.8);
    EXPECT_EQ(position["position_price_long"].GetDouble(), 2396.8);
  }
}

}  // namespace
