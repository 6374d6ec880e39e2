// The web console: its document, its sessions' answers and status requests,
// and the rows it takes from the data monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/monitor/strategy_data_monitor.h"
#include "web_gui/web_console.h"

namespace {

using Lumak2::web::StrategyStatus;
using Lumak2::web::WebConsole;
using Lumak2::web::WebConsoleData;
using Lumak2::web::WebConsoleOrder;
using Lumak2::web::WebConsoleTrade;

std::string DocumentText(const WebConsoleData& data) {
  rapidjson::Document document;
  Lumak2::web::WriteConsoleDocument(data, document);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                    rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>
      writer(buffer);
  document.Accept(writer);
  return buffer.GetString();
}

TEST(WebConsoleDocument, FreshRecordHasOnlyTheStrategyBlock) {
  EXPECT_EQ(DocumentText(WebConsoleData{}),
            R"({"strategy":{"status":"INVALID","total_profit":0.0,"order_count":0,)"
            R"("trade_count":0,"order_volume_all":0,"order_volume_cancel":0,)"
            R"("order_volume_error":0,"trade_volume":0,"position_volume_long":0,)"
            R"("position_volume_short":0,"last_order_datetime":0,)"
            R"("last_wait_update_datetime":0,"order_ins_count":0}})");
}

// Every column of a row, in the console's order, with the console's names.
TEST(WebConsoleDocument, RowTextsWithTheirOwnNames) {
  auto order = std::make_shared<vexa::future::Order>();
  order->order_id = "10";
  order->status = vexa::future::OrderStatus::kFinished;
  auto trade = std::make_shared<vexa::future::Trade>();
  trade->offset = vexa::future::Offset::kCloseToday;
  trade->price = 2.5;
  EXPECT_EQ(Lumak2::web::ConsoleRowText(WebConsoleOrder{"", order, 0}),
            R"({"account_name":"","instrument_id":"","exchange_id":"",)"
            R"("order_id":"10","direction":"INVALID","offset":"INVALID",)"
            R"("status":"FINISHED","limit_price":0.0,"trade_price":0.0,)"
            R"("volume_orign":0,"volume_left":0,"insert_datetime":0,"last_msg":"",)"
            R"("exchange_order_id":"","price_decs":0})");
  EXPECT_EQ(Lumak2::web::ConsoleRowText(WebConsoleTrade{"", trade, 0}),
            R"({"account_name":"","instrument_id":"","exchange_id":"",)"
            R"("order_id":"","direction":"INVALID","offset":"CLOSETODAY","price":2.5,)"
            R"("volume":0,"trade_datetime":0,"exchange_trade_id":"","price_decs":0})");
  // The document leaves the order and trade rows to their own log.
  WebConsoleData data;
  data.orders["a|10"] = WebConsoleOrder{"", order, 0};
  data.trades["a|SHFE|t"] = WebConsoleTrade{"", trade, 0};
  EXPECT_EQ(DocumentText(data), DocumentText(WebConsoleData{}));
}

class WebConsoleSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.Open(1, [this](std::string text) { sent.push_back(std::move(text)); });
  }
  std::atomic<bool> paused{false};
  WebConsole console{paused, "LKSIM"};
  std::vector<std::string> sent;
};

TEST_F(WebConsoleSessionTest, PeekAnsweredAtOnceThenWaitsForTheRefresh) {
  console.Receive(1, R"({"aid":"peek_message"})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind(R"({"aid":"rtn_data","data":[{"strategy":{"status":"RUNNING")", 0), 0u);
  console.Receive(1, R"({"aid":"peek_message"})");
  EXPECT_EQ(sent.size(), 1u) << "nothing new: the peek waits";
  console.RunOnce();  // the timer was never reset: the refresh runs
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find("last_wait_update_datetime"), std::string::npos);
  console.RunOnce();
  EXPECT_EQ(sent.size(), 2u) << "no peek waits and the interval has not passed";
}

TEST_F(WebConsoleSessionTest, IgnoredMessages) {
  const char* texts[] = {"not json", R"({"aid":1})", R"(["peek_message"])", R"({"aid":"other"})",
                         R"({"aid":"peek_message"} x)"};
  for (const char* text : texts) console.Receive(1, text);
  console.Receive(2, R"({"aid":"peek_message"})");  // no such connection
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(console.IsDirty());
}

struct StatusCase {
  const char* name;
  const char* request;
  bool paused_before;
  bool paused_after;
  bool dirty;
};

class WebConsoleStatusTest : public WebConsoleSessionTest,
                             public ::testing::WithParamInterface<StatusCase> {};

TEST_P(WebConsoleStatusTest, SetsThePauseFlagAndMarksAChange) {
  const StatusCase& c = GetParam();
  paused = c.paused_before;
  console.Receive(1, c.request);
  EXPECT_EQ(paused.load(), c.paused_after);
  EXPECT_EQ(console.IsDirty(), c.dirty);
  EXPECT_TRUE(sent.empty()) << "a status request gets no reply";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebConsoleStatusTest,
    ::testing::Values(
        StatusCase{"pause", R"({"aid":"set_stg_status","status":"PAUSED"})", false, true, true},
        StatusCase{"resume", R"({"aid":"set_stg_status","status":"RUNNING"})", true, false, false},
        StatusCase{"same_as_shown", R"({"aid":"set_stg_status","status":"RUNNING"})", false, false,
                   false},
        StatusCase{"number", R"({"aid":"set_stg_status","status":2})", true, true, true},
        StatusCase{"invalid_name", R"({"aid":"set_stg_status","status":"INVALID"})", false, false,
                   true},
        StatusCase{"missing", R"({"aid":"set_stg_status"})", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebConsoleSessionTest, PausedStatusReachesTheConsoleAtTheNextTurn) {
  console.Receive(1, R"({"aid":"peek_message"})");
  console.Receive(1, R"({"aid":"peek_message"})");
  console.Receive(1, R"({"aid":"set_stg_status","status":"PAUSED"})");
  console.RunOnce();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find(R"("status":"PAUSED")"), std::string::npos) << sent[1];
  EXPECT_EQ(console.Snapshot().strategy.status, StrategyStatus::kPaused);
}

// The data monitor over an engine's store, and a console watching it.
class MonitorConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {});
    store = api->GetDataStore();
    monitor = std::make_shared<vexa::extension::StrategyDataMonitor>(store);
    console.Watch(*monitor->GetDataStore(), store);
    auto info = std::make_shared<vexa::md::InstrumentInfo>();
    info->exchange_id = "SHFE";
    info->volume_multiple = 10;
    info->price_decs = 1;
    auto instrument = std::make_shared<vexa::md::Instrument>();
    instrument->symbol = "SHFE.cu2601";
    instrument->instrument_id = "cu2601";
    instrument->info = info;
    instrument->last_price = 12;
    Apply(instrument);
  }
  void TearDown() override { api->Close(); }

  template <typename R>
  void Apply(std::shared_ptr<R> record) {
    store->ReplaceRecord(std::move(record));
    api->RunOnce(0);
  }
  static std::shared_ptr<vexa::future::Trade> Trade(const std::string& id,
                                                    vexa::future::Direction direction,
                                                    vexa::future::Offset offset, double price,
                                                    const char* account = "acc",
                                                    int32_t volume = 1) {
    auto trade = std::make_shared<vexa::future::Trade>();
    trade->user_key = account;
    trade->exchange_id = "SHFE";
    trade->instrument_id = "cu2601";
    trade->order_id = "o" + id;
    trade->exchange_trade_id = id;
    trade->direction = direction;
    trade->offset = offset;
    trade->price = price;
    trade->volume = volume;
    trade->trade_date_time = std::stoll(id);
    return trade;
  }
  void Order(const std::string& id, const char* account = "acc", bool registered = true) {
    auto order = std::make_shared<vexa::future::Order>();
    order->user_key = account;
    order->exchange_id = "SHFE";
    order->instrument_id = "cu2601";
    order->order_id = "o" + id;
    order->volume_orign = 1;
    order->status = vexa::future::OrderStatus::kFinished;
    order->exchange_order_id = "x";
    if (registered) monitor->RegisterOrder(order->order_id, account);
    Apply(order);
  }
  // The record the monitor stored last.
  const vexa::extension::MonitorData& MonitorRecord() const {
    return *monitor->GetDataStore()
                ->readers.front()
                ->Nodes<vexa::extension::MonitorData>()
                .at("monitor")
                ->snap;
  }

  std::shared_ptr<vexa::LkApi> api;
  std::shared_ptr<vexa::NodeDb> store;
  std::shared_ptr<vexa::extension::StrategyDataMonitor> monitor;
  std::atomic<bool> paused{false};
  WebConsole console{paused, "LKSIM", {{"acc2", "LKSIM(acc2)"}}};
};

TEST_F(MonitorConsoleTest, RowsAndCountersFollowTheRegisteredOrders) {
  for (const char* id : {"1", "2", "3"}) Order(id);
  Apply(Trade("1", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 10));
  Apply(Trade("2", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 14));
  Apply(Trade("3", vexa::future::Direction::kSell, vexa::future::Offset::kClose, 15));
  Apply(Trade("4", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 1));  // not ours
  monitor->Update();
  const WebConsoleData data = console.Snapshot();
  EXPECT_TRUE(console.IsDirty());
  EXPECT_EQ(data.strategy.order_count, 3);
  EXPECT_EQ(data.strategy.trade_count, 3);
  EXPECT_EQ(data.strategy.trade_volume, 3);
  EXPECT_EQ(data.strategy.position_volume_long, 1);
  EXPECT_EQ(data.strategy.order_ins_count, 1);
  ASSERT_EQ(data.trades.count("acc|SHFE|3"), 1u);
  EXPECT_EQ(data.orders.at("acc|o2").account_name, "LKSIM");
  // The rows carry the contract's decimals from the engine's instrument
  // record, also for records that link no instrument node.
  EXPECT_EQ(data.orders.at("acc|o2").price_decs, 1);
  EXPECT_EQ(data.trades.at("acc|SHFE|3").price_decs, 1);
  const auto& row = data.positions.at("acc|SHFE.cu2601");
  EXPECT_EQ(row.volume_long, 1);
  EXPECT_EQ(row.price_decs, 1);
  // The close takes the oldest lot, bought at 10: (15 - 10) x 10 = 50
  // realised; the lot left, bought at 14, is valued at the last price 12,
  // as the account values it.
  EXPECT_DOUBLE_EQ(row.profit_long, (12 - 14) * 10);
  EXPECT_DOUBLE_EQ(data.strategy.total_profit, 50 - 20);

  console.RunOnce();
  EXPECT_FALSE(console.IsDirty());
  monitor->Update();
  EXPECT_FALSE(console.IsDirty()) << "nothing changed: no record is stored again";
}

// The simulator closes what a contract's expiry leaves open with trades of
// no order: they are the strategy's trades as well, in the rows and counters.
TEST_F(MonitorConsoleTest, TradesOfNoOrderCloseTheLots) {
  Order("1");
  Order("2", "acc2");
  Apply(Trade("1", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 10, "acc", 2));
  Apply(Trade("2", vexa::future::Direction::kSell, vexa::future::Offset::kOpen, 13, "acc2", 1));
  auto long_close =
      Trade("3", vexa::future::Direction::kSell, vexa::future::Offset::kClose, 15, "acc", 2);
  auto short_close =
      Trade("4", vexa::future::Direction::kBuy, vexa::future::Offset::kClose, 15, "acc2", 1);
  long_close->order_id.clear();
  short_close->order_id.clear();
  Apply(long_close);
  Apply(short_close);
  monitor->Update();
  const WebConsoleData data = console.Snapshot();
  EXPECT_EQ(data.strategy.order_count, 2);
  EXPECT_EQ(data.strategy.trade_count, 4);
  EXPECT_EQ(data.strategy.trade_volume, 6);
  EXPECT_EQ(data.strategy.position_volume_long, 0);
  EXPECT_EQ(data.strategy.position_volume_short, 0);
  EXPECT_EQ(data.trades.count("acc|SHFE|3"), 1u);
  EXPECT_EQ(data.trades.at("acc2|SHFE|4").account_name, "LKSIM(acc2)");
  const auto& first = data.positions.at("acc|SHFE.cu2601");
  const auto& second = data.positions.at("acc2|SHFE.cu2601");
  EXPECT_EQ(std::pair(first.volume_long, first.volume_short), std::pair(0, 0));
  EXPECT_EQ(std::pair(second.volume_long, second.volume_short), std::pair(0, 0));
  EXPECT_DOUBLE_EQ(first.profit_long, 0);
  EXPECT_DOUBLE_EQ(second.profit_short, 0);
  // (15 - 10) x 2 x 10 gained long, (13 - 15) x 1 x 10 lost short.
  EXPECT_DOUBLE_EQ(data.strategy.total_profit, 100 - 20);
}

// One lot of cu2601 (multiplier 10) bought at 10 while the quote's last
// price is 12: the row is valued at the account's own mark of its position
// (after a settlement, the settlement price), else at the last price.
struct MarkCase {
  const char* name;
  bool has_position;
  double position_last_price;
  double profit_long;
};

class MonitorMarkTest : public MonitorConsoleTest,
                        public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MonitorMarkTest, OpenLotsValuedAtTheAccountsMark) {
  const MarkCase& c = GetParam();
  if (c.has_position) {
    auto position = std::make_shared<vexa::future::Position>();
    position->user_key = "acc";
    position->exchange_id = "SHFE";
    position->instrument_id = "cu2601";
    position->volume_long_today = 1;
    position->last_price = c.position_last_price;
    Apply(position);
  }
  Order("1");
  Apply(Trade("1", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 10));
  monitor->Update();
  const WebConsoleData data = console.Snapshot();
  EXPECT_DOUBLE_EQ(data.positions.at("acc|SHFE.cu2601").profit_long, c.profit_long);
  EXPECT_DOUBLE_EQ(data.strategy.total_profit, c.profit_long);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorMarkTest,
    ::testing::Values(MarkCase{"settled", true, 11.5, (11.5 - 10) * 10},
                      MarkCase{"no_position", false, 0, (12 - 10) * 10},
                      MarkCase{"position_without_price", true, 0, (12 - 10) * 10},
                      MarkCase{"position_price_nan", true, std::nan(""), (12 - 10) * 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorConsoleTest, PositionRowsOfEachAccountApart) {
  Order("1");
  Order("2", "acc2");
  Apply(Trade("1", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 10));
  Apply(Trade("2", vexa::future::Direction::kSell, vexa::future::Offset::kOpen, 13, "acc2", 2));
  monitor->Update();
  const WebConsoleData data = console.Snapshot();
  ASSERT_EQ(data.positions.size(), 2u);
  const auto& first = data.positions.at("acc|SHFE.cu2601");
  const auto& second = data.positions.at("acc2|SHFE.cu2601");
  EXPECT_EQ(first.account_name, "LKSIM");
  EXPECT_EQ(second.account_name, "LKSIM(acc2)");
  EXPECT_EQ(std::pair(first.volume_long, first.volume_short), std::pair(1, 0));
  EXPECT_EQ(std::pair(second.volume_long, second.volume_short), std::pair(0, 2));
  EXPECT_DOUBLE_EQ(first.profit_long, (12 - 10) * 10);
  EXPECT_DOUBLE_EQ(second.profit_short, (13 - 12) * 2 * 10);
  EXPECT_EQ(first.instrument_id, "cu2601");
  EXPECT_EQ(second.exchange_id, "SHFE");
  EXPECT_EQ(data.strategy.position_volume_long, 1);
  EXPECT_EQ(data.strategy.position_volume_short, 2);
  EXPECT_DOUBLE_EQ(data.strategy.total_profit, 20 + 20);
}

// A console is sent each row once, and then the rows that changed: a
// peek's answer does not grow with the number of orders.
TEST_F(MonitorConsoleTest, PeeksCarryOnlyTheRowsThatChanged) {
  std::vector<std::string> sent;
  console.Open(1, [&sent](std::string text) { sent.push_back(std::move(text)); });
  Order("1");
  Order("2");
  monitor->Update();
  console.RunOnce();
  console.Receive(1, R"({"aid":"peek_message"})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("orders":{"acc|o1":{"account_name":"LKSIM")"), std::string::npos)
      << sent[0];
  EXPECT_NE(sent[0].find(R"("acc|o2":)"), std::string::npos);
  auto order = std::make_shared<vexa::future::Order>(
      *store->readers.front()->Nodes<vexa::future::Order>().at("acc|o2")->latest);
  order->last_msg = "changed";
  Apply(order);
  monitor->Update();
  console.RunOnce();
  console.Receive(1, R"({"aid":"peek_message"})");
  ASSERT_EQ(sent.size(), 2u);
  const std::string& second = sent[1];
  EXPECT_NE(second.find(R"("orders":{"acc|o2":{)"), std::string::npos) << second;
  EXPECT_NE(second.find(R"("last_msg":"changed")"), std::string::npos) << second;
  EXPECT_EQ(second.find("acc|o1"), std::string::npos) << second;
}

// The three trades of RowsAndCountersFollowTheRegisteredOrders (open 10 at
// time 1, open 14 at 2, close 15 at 3) reaching the monitor in any order,
// one step each: the lots follow the trades' times, so the close meets the
// lot bought at 10 and realises (15 - 10) x 10 = 50, and the lot left at 14
// is valued at 12, whatever came first.
class MonitorTradeOrderTest : public MonitorConsoleTest,
                              public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(MonitorTradeOrderTest, LotsFollowTheTradesTimes) {
  for (const char* id : {"1", "2", "3"}) Order(id);
  const std::shared_ptr<vexa::future::Trade> trades[] = {
      Trade("1", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 10),
      Trade("2", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 14),
      Trade("3", vexa::future::Direction::kSell, vexa::future::Offset::kClose, 15)};
  for (const int index : GetParam()) {
    Apply(trades[index]);
    monitor->Update();
  }
  const WebConsoleData data = console.Snapshot();
  EXPECT_EQ(data.strategy.trade_count, 3);
  EXPECT_EQ(data.strategy.position_volume_long, 1);
  EXPECT_DOUBLE_EQ(data.positions.at("acc|SHFE.cu2601").profit_long, (12 - 14) * 10);
  EXPECT_DOUBLE_EQ(data.strategy.total_profit, 50 - 20);
}

INSTANTIATE_TEST_SUITE_P(Orders, MonitorTradeOrderTest,
                         ::testing::Values(std::vector<int>{0, 1, 2}, std::vector<int>{2, 1, 0},
                                           std::vector<int>{1, 2, 0}, std::vector<int>{0, 2, 1}));

// An order may be registered after its record and its trade reached the
// store (a task's order callback): both count then.
TEST_F(MonitorConsoleTest, OrderRegisteredAfterItsTrade) {
  Order("1", "acc", false);
  Apply(Trade("1", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 10));
  Order("2");
  monitor->Update();
  EXPECT_EQ(console.Snapshot().strategy.order_count, 1);
  EXPECT_EQ(console.Snapshot().strategy.trade_count, 0);
  monitor->RegisterOrder("o1", "acc");
  monitor->Update();
  const WebConsoleData data = console.Snapshot();
  EXPECT_EQ(data.strategy.order_count, 2);
  EXPECT_EQ(data.strategy.trade_count, 1);
  EXPECT_EQ(data.orders.count("acc|o1"), 1u);
  EXPECT_EQ(data.trades.count("acc|SHFE|1"), 1u);
  EXPECT_EQ(data.strategy.position_volume_long, 1);
  EXPECT_DOUBLE_EQ(data.strategy.total_profit, (12 - 10) * 10);
}

// A step reads what changed in it, not what the run holds: one more order
// and its trade cost the monitor the same two reads with 10 orders held as
// with 400, its record hands the console that order and trade alone, and
// the counters stay whole. Each order opens one lot at 10 or closes one at
// 11, in turn: a pair realises (11 - 10) x 10 = 10.
TEST_F(MonitorConsoleTest, AStepReadsWhatChangedWhateverTheOrdersHeld) {
  int next = 1;
  const auto place = [this, &next] {
    const std::string id = std::to_string(next);
    Order(id);
    const bool open = next % 2 == 1;
    Apply(Trade(id, open ? vexa::future::Direction::kBuy : vexa::future::Direction::kSell,
                open ? vexa::future::Offset::kOpen : vexa::future::Offset::kClose, open ? 10 : 11));
    ++next;
  };
  std::vector<uint64_t> reads;
  for (const int held : {10, 400}) {
    while (next <= held) place();
    monitor->Update();
    const uint64_t before = monitor->RecordsRead();
    place();
    monitor->Update();
    reads.push_back(monitor->RecordsRead() - before);
    EXPECT_EQ(MonitorRecord().changed_orders.size(), 1u);
    EXPECT_EQ(MonitorRecord().changed_trades.size(), 1u);
    monitor->Update();
    EXPECT_EQ(monitor->RecordsRead() - before, reads.back()) << "a step without changes reads none";
  }
  EXPECT_EQ(reads, (std::vector<uint64_t>{2, 2}));
  // 401 orders: 200 pairs closed and one lot open at 10, marked at 12.
  const WebConsoleData data = console.Snapshot();
  EXPECT_EQ(data.strategy.order_count, 401);
  EXPECT_EQ(data.strategy.trade_count, 401);
  EXPECT_EQ(data.strategy.order_volume_all, 401);
  EXPECT_EQ(data.strategy.trade_volume, 401);
  EXPECT_EQ(data.strategy.position_volume_long, 1);
  EXPECT_EQ(data.orders.size(), 401u);
  EXPECT_EQ(data.trades.size(), 401u);
  EXPECT_DOUBLE_EQ(data.strategy.total_profit, 200 * 10 + (12 - 10) * 10);
}

// The members of a console message's data, in the order they are written.
std::vector<std::string> MemberNames(const std::string& message) {
  rapidjson::Document document;
  document.Parse(message.c_str());
  std::vector<std::string> names;
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("data")) {
    return names;
  }
  for (const auto& member : document["data"][0].GetObject())
    names.emplace_back(member.name.GetString());
  return names;
}

// The first answer writes the document's members in its order, "strategy",
// "orders", "trades", "positions"; a later one keeps that order for the
// members it carries, the rows that changed only.
TEST_F(MonitorConsoleTest, MessagesKeepTheDocumentsMemberOrder) {
  std::vector<std::string> sent;
  console.Open(1, [&sent](std::string text) { sent.push_back(std::move(text)); });
  // The member names of the answer to a peek after the monitor's update.
  const auto peeked = [&] {
    monitor->Update();
    console.RunOnce();
    console.Receive(1, R"({"aid":"peek_message"})");
    return sent.empty() ? std::vector<std::string>() : MemberNames(sent.back());
  };
  const std::vector<std::string> all = {"strategy", "orders", "trades", "positions"};
  Order("1");
  Apply(Trade("1", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 10));
  EXPECT_EQ(peeked(), all) << sent.back();
  // A second order with its trade moves the counters, the rows and the
  // position: only its rows are sent.
  Order("2");
  Apply(Trade("2", vexa::future::Direction::kBuy, vexa::future::Offset::kOpen, 12));
  EXPECT_EQ(peeked(), all) << sent.back();
  EXPECT_EQ(sent.back().find("acc|o1"), std::string::npos) << sent.back();
  // The order's message changes alone: its row, after the strategy block.
  auto order = std::make_shared<vexa::future::Order>(
      *store->readers.front()->Nodes<vexa::future::Order>().at("acc|o2")->latest);
  order->last_msg = "changed";
  Apply(order);
  EXPECT_EQ(peeked(), (std::vector<std::string>{"strategy", "orders"})) << sent.back();
  EXPECT_EQ(sent.size(), 3u);
}

}  // namespace
