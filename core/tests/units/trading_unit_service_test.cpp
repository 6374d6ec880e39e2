// The trading-unit database and the service that books units over it.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_fixture.h"
#include "vexa/base/civil_date.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/records/future.h"
#include "vexa/units/trade_sequence.h"
#include "vexa/units/trading_unit_service.h"
#include "vexa/units/unit_database.h"

namespace {

using vexa::units::UnitDatabase;
using vexa::units::UnitOrderRow;
using vexa::units::UnitTradeRow;

// The unit the service files the totals of an account's units under.
constexpr int kTotals = vexa::TradingUnitService::kTotalsUnit;

class UnitDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("unit-db-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    path = (folder / "trade_unit.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  static UnitTradeRow Trade(std::string user, std::string id, int unit) {
    return {std::move(user),
            std::move(id),
            "o-" + std::to_string(unit),
            unit,
            "SHFE",
            "cu2508",
            1,
            1,
            1,
            100.0,
            2.0};
  }

  std::filesystem::path folder;
  std::string path;
};

TEST_F(UnitDatabaseTest, RowsOutliveTheConnectionAndTheFirstRowOfATradeStays) {
  {
    UnitDatabase db(path);
    db.AddOrder({"a", "o1", 1});
    // A counter that numbers its orders again: the id now names unit 7's order.
    db.AddOrder({"a", "o1", 7});
    db.AddTrade(Trade("a", "t1", 1));
    UnitTradeRow same = Trade("a", "t1", 9);
    same.order_id = "o-1";
    db.AddTrade(same);
    // The same ids at another time: a new trade of a new journal.
    UnitTradeRow again = same;
    again.trade_time = 50;
    again.trading_day = 20251;
    db.AddTrade(again);
  }
  UnitDatabase reopened(path);
  ASSERT_EQ(reopened.Orders().size(), 1u);
  EXPECT_EQ(reopened.Orders()[0].unit_id, 7);
  const auto trades = reopened.Trades();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].unit_id, 1);
  EXPECT_DOUBLE_EQ(trades[0].commission, 2.0);
  EXPECT_EQ(trades[1].unit_id, 9);
  EXPECT_EQ(trades[1].trade_time, 50);
  EXPECT_EQ(trades[1].trading_day, 20251);
}

// A file of the version that knew a trade by account and trade id alone,
// one of its rows without a time.
TEST_F(UnitDatabaseTest, AFileOfTheEarlierKeyKeepsEveryRowAndTakesRepeatedIds) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(raw,
                   "CREATE TABLE unit_trades (user_key TEXT NOT NULL, trade_id TEXT NOT NULL,"
                   " order_id TEXT NOT NULL, unit_id INTEGER NOT NULL,"
                   " exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL,"
                   " direction INTEGER NOT NULL, offset INTEGER NOT NULL,"
                   " volume INTEGER NOT NULL, price REAL NOT NULL, commission REAL NOT NULL,"
                   " trade_time INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (user_key, trade_id));"
                   "CREATE TABLE unit_dropped_orders (user_key TEXT NOT NULL,"
                   " order_id TEXT NOT NULL, PRIMARY KEY (user_key, order_id));"
                   "INSERT INTO unit_dropped_orders VALUES ('a', 'b0-7');"
                   "INSERT INTO unit_trades VALUES"
                   " ('a', 'b1-0', 'b1-0', 1, 'SHFE', 'cu2508', 1, 1, 1, 76700, 2.5, 10),"
                   " ('a', 'b1-1', 'b1-1', 2, 'SHFE', 'cu2508', 1, 1, 3, 76690, 1.5, 0);",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(raw);
  {
    UnitDatabase db(path);
    EXPECT_EQ(db.DroppedOrders(), (std::vector<vexa::units::DroppedOrder>{{"a", "b0-7", 0}}));
    const auto rows = db.Trades();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].trade_id, "b1-1");  // no time: first
    EXPECT_EQ(rows[0].volume, 3);
    EXPECT_DOUBLE_EQ(rows[0].price, 76690.0);
    EXPECT_EQ(rows[1].trade_id, "b1-0");
    EXPECT_EQ(rows[1].trade_time, 10);
    EXPECT_DOUBLE_EQ(rows[1].commission, 2.5);
    UnitTradeRow repeated = Trade("a", "b1-0", 2);
    repeated.order_id = "b1-0";
    repeated.trade_time = 99;
    db.AddTrade(repeated);
    UnitTradeRow timed = rows[0];
    timed.trade_time = 5;
    timed.trading_day = 20250;
    db.SetTradeTime(timed);
  }
  const auto rows = UnitDatabase(path).Trades();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].trade_id, "b1-1");
  EXPECT_EQ(rows[0].trade_time, 5);
  EXPECT_EQ(rows[0].trading_day, 20250);
  EXPECT_EQ(rows[2].trade_time, 99);
}

struct DeleteCase {
  int unit;
  size_t trades_left;  // of 2 trades of "a" in units 1 and 3, and 1 of "b" in unit 1
  size_t orders_left;  // of 1 order of "a" in unit 1
};

class UnitDeleteTest : public UnitDatabaseTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(UnitDeleteTest, DeletesOneUnitOrAllOfOneAccount) {
  UnitDatabase db(path);
  db.AddTrade(Trade("a", "t1", 1));
  db.AddTrade(Trade("a", "t2", 3));
  db.AddTrade(Trade("b", "t3", 1));
  db.AddOrder({"a", "o1", 1});
  db.DeleteUnit("a", GetParam().unit);
  EXPECT_EQ(db.Trades().size(), GetParam().trades_left);
  EXPECT_EQ(db.Orders().size(), GetParam().orders_left);
}

INSTANTIATE_TEST_SUITE_P(Units, UnitDeleteTest,
                         ::testing::Values(DeleteCase{1, 2, 0}, DeleteCase{3, 2, 1},
                                           DeleteCase{0, 1, 0}, DeleteCase{5, 3, 1}));

TEST_F(UnitDatabaseTest, DeletedUnitsLeaveTheirOrdersDropped) {
  UnitDatabase db(path);
  db.AddOrder({"a", "o1", 1});
  db.AddTrade(Trade("a", "t3", 3));  // order "o-3"
  db.AddTrade(Trade("b", "t4", 3));
  db.DeleteUnit("a", 0);
  const std::vector<vexa::units::DroppedOrder> expected = {{"a", "o-3"}, {"a", "o1"}};
  auto dropped = db.DroppedOrders();
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, expected);
}

TEST_F(UnitDatabaseTest, TradesComeBackInTheOrderTheyHappened) {
  {
    UnitDatabase db(path);
    // Stored closes first, as a login's snapshot may deliver them.
    for (auto [id, time] : {std::pair{"b1-3", 40},
                            {"b1-2", 30},
                            {"b1-10", 30},
                            {"b1-1", 20},
                            {"b1-0", 10},
                            {"b1-9", 30}}) {
      UnitTradeRow row = Trade("a", id, 1);
      row.trade_time = time;
      db.AddTrade(row);
    }
  }
  std::vector<std::string> ids;
  for (const UnitTradeRow& row : UnitDatabase(path).Trades()) ids.push_back(row.trade_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b1-0", "b1-1", "b1-2", "b1-9", "b1-10", "b1-3"}));
}

struct IdCase {
  const char* a;
  const char* b;
  int sign;
};

class IdOrderTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdOrderTest, DigitRunsCountAsNumbers) {
  const int c = vexa::units::CompareIds(GetParam().a, GetParam().b);
  EXPECT_EQ((c > 0) - (c < 0), GetParam().sign);
  const int back = vexa::units::CompareIds(GetParam().b, GetParam().a);
  EXPECT_EQ((back > 0) - (back < 0), -GetParam().sign);
}

INSTANTIATE_TEST_SUITE_P(Units, IdOrderTest,
                         ::testing::Values(IdCase{"b1-9", "b1-10", -1}, IdCase{"b2-0", "b10-0", -1},
                                           IdCase{"b1-2", "b1-2", 0}, IdCase{"T1", "T1a", -1},
                                           IdCase{"a9", "b1", -1}, IdCase{"007", "7", 0}));

TEST_F(UnitDatabaseTest, AFileThatCannotBeOpenedNamesItself) {
  const std::string bad = (folder / "no-such-folder" / "trade_unit.db").string();
  try {
    UnitDatabase db(bad);
    FAIL() << "opened " << bad;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(bad), std::string::npos);
  }
}

class TradingUnitServiceTest : public engine_test::EngineTest {};

// The counter's own records of the account (unit 0) stand beside the units':
// the totals of the units are filed apart, under kTotalsUnit, and leave the
// account's funds and its position with its prices as the counter gave them.
TEST_F(TradingUnitServiceTest, BooksATradeWithoutAUnitUnderItsOrdersUnitAndTotalsItApart) {
  auto units = std::make_shared<vexa::units::TradingUnitBookService>(":memory:");
  api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {service, units});
  EXPECT_EQ(api->GetTradingUnitService(), units.get());

  auto own_position = std::make_shared<vexa::future::Position>();
  own_position->user_key = "a";
  own_position->exchange_id = "SHFE";
  own_position->instrument_id = "cu2508";
  own_position->volume_long_today = 3;
  own_position->open_price_long = own_position->position_price_long = 10;
  auto own_account = std::make_shared<vexa::future::Account>();
  own_account->user_key = "a";
  own_account->currency = "CNY";
  own_account->balance = 9'999'994;
  own_account->available = 9'992'326.8;
  own_account->margin = 7'667.2;
  own_account->commission = 6;
  service->context->Apply(own_position->GetKey(), own_position);
  service->context->Apply(own_account->GetKey(), own_account);
  auto order = std::make_shared<vexa::future::Order>();
  order->user_key = "a";
  order->order_id = "o1";
  order->unit_id = 2;
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2508";
  auto trade = std::make_shared<vexa::future::Trade>();
  trade->user_key = "a";
  trade->order_id = "o1";
  trade->exchange_trade_id = "t1";
  trade->exchange_id = "SHFE";
  trade->instrument_id = "cu2508";
  trade->direction = vexa::future::Direction::kBuy;
  trade->offset = vexa::future::Offset::kOpen;
  trade->volume = 3;
  trade->price = 10;
  trade->commission = 6;
  service->context->Apply(order->GetKey(), order);
  api->RunOnce(0);
  service->context->Apply(trade->GetKey(), trade);

  const std::string unit_key = vexa::future::PositionBase::MakeKey("a", 2, "SHFE.cu2508");
  const std::string total_key = vexa::future::PositionBase::MakeKey("a", kTotals, "SHFE.cu2508");
  const std::string total_account_key = vexa::future::AccountBase::MakeKey("a", kTotals, "CNY");
  ASSERT_TRUE(StepUntil([&] {
    return Node<vexa::future::Position>(total_key) != nullptr &&
           Node<vexa::future::Account>(total_account_key) != nullptr;
  }));
  for (int i = 0; i < 3; ++i) api->RunOnce(0);
  EXPECT_EQ(Node<vexa::future::Position>(unit_key)->latest->volume_long_today, 3);
  const auto total = Node<vexa::future::Position>(total_key)->latest;
  EXPECT_EQ(total->unit_id, kTotals);
  EXPECT_EQ(total->volume_long_today, 3);
  const auto total_account = Node<vexa::future::Account>(total_account_key)->latest;
  EXPECT_EQ(total_account->unit_id, kTotals);
  EXPECT_EQ(total_account->balance, -6.0);
  EXPECT_EQ(Node<vexa::future::Trade>(trade->GetKey())->latest->unit_id, 2);
  // Unit 0 is the counter's, untouched.
  EXPECT_EQ(Node<vexa::future::Position>(own_position->GetKey())->latest, own_position);
  EXPECT_EQ(Node<vexa::future::Account>(own_account->GetKey())->latest, own_account);

  units->DeleteUnit("a", 2);
  ASSERT_TRUE(StepUntil([&] {
    return Node<vexa::future::Position>(total_key) == nullptr &&
           Node<vexa::future::Account>(total_account_key) == nullptr;
  }));
  EXPECT_EQ(Node<vexa::future::Position>(unit_key), nullptr);
  EXPECT_EQ(Node<vexa::future::Position>(own_position->GetKey())->latest, own_position);
  EXPECT_EQ(Node<vexa::future::Account>(own_account->GetKey())->latest, own_account);
}

// A unit's trades of cu (volume multiple 1 here: no instrument record) for a
// test to deliver in any order.
std::shared_ptr<vexa::future::Trade> UnitTrade(std::string id, int64_t time,
                                               vexa::future::Direction direction,
                                               vexa::future::Offset offset, int volume,
                                               double price, std::string order_id = "o") {
  auto trade = std::make_shared<vexa::future::Trade>();
  trade->user_key = "a";
  trade->order_id = std::move(order_id);
  trade->exchange_trade_id = std::move(id);
  trade->unit_id = 1;
  trade->exchange_id = "SHFE";
  trade->instrument_id = "cu2508";
  trade->direction = direction;
  trade->offset = offset;
  trade->volume = volume;
  trade->price = price;
  trade->commission = 1.5;
  trade->trade_date_time = time;
  return trade;
}

class UnitBookTest : public engine_test::EngineTest {
 protected:
  void StartUnits(const std::string& db_path = ":memory:") {
    units = std::make_shared<vexa::units::TradingUnitBookService>(db_path);
    api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {service, units});
    api->RunOnce(0);
  }
  void Deliver(const std::vector<std::shared_ptr<vexa::future::Trade>>& trades) {
    for (const auto& trade : trades) service->context->Apply(trade->GetKey(), trade);
    for (int i = 0; i < 5; ++i) api->RunOnce(0);
  }
  std::shared_ptr<const vexa::future::Position> UnitPosition() {
    auto node =
        Node<vexa::future::Position>(vexa::future::PositionBase::MakeKey("a", 1, "SHFE.cu2508"));
    return node ? node->latest : nullptr;
  }
  std::shared_ptr<const vexa::future::Account> UnitAccount() {
    auto node = Node<vexa::future::Account>(vexa::future::AccountBase::MakeKey("a", 1, "CNY"));
    return node ? node->latest : nullptr;
  }
  std::shared_ptr<vexa::units::TradingUnitBookService> units;
};

using vexa::future::Direction;
using vexa::future::Offset;

// Two opens at 100 and 110, then two closes at 120 and 130: whatever order the
// records come in, the unit holds nothing and closed both lots against their
// average cost 105: (120 - 105) + (130 - 105) = 40, less 4 x 1.5 commission.
TEST_F(UnitBookTest, ClosesDeliveredBeforeTheirOpensAreNotLost) {
  StartUnits();
  const auto open0 = UnitTrade("b1-0", 10, Direction::kBuy, Offset::kOpen, 1, 100);
  const auto open1 = UnitTrade("b1-1", 20, Direction::kBuy, Offset::kOpen, 1, 110);
  const auto close2 = UnitTrade("b1-2", 30, Direction::kSell, Offset::kCloseToday, 1, 120);
  const auto close3 = UnitTrade("b1-3", 40, Direction::kSell, Offset::kCloseToday, 1, 130);
  // One step with the closes first, then an open that comes a step late.
  Deliver({close2, close3, open1});
  Deliver({open0});
  ASSERT_NE(UnitPosition(), nullptr);
  EXPECT_EQ(UnitPosition()->volume_long_today, 0);
  EXPECT_DOUBLE_EQ(UnitPosition()->close_profit_long, 40.0);
  ASSERT_NE(UnitAccount(), nullptr);
  EXPECT_DOUBLE_EQ(UnitAccount()->close_profit, 40.0);
  EXPECT_DOUBLE_EQ(UnitAccount()->commission, 6.0);
  EXPECT_DOUBLE_EQ(UnitAccount()->balance, 34.0);
  EXPECT_DOUBLE_EQ(UnitAccount()->available, 0.0);
}

std::shared_ptr<vexa::future::InsertOrder> Close(int unit, vexa::future::Direction direction,
                                                 int volume) {
  auto order = std::make_shared<vexa::future::InsertOrder>("a");
  order->unit_id = unit;
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2508";
  order->direction = direction;
  order->offset = vexa::future::Offset::kCloseToday;
  order->volume = volume;
  return order;
}

TEST_F(UnitBookTest, ACloseBeyondTheUnitsPositionIsRefused) {
  StartUnits();
  Deliver({UnitTrade("t1", 10, Direction::kBuy, Offset::kOpen, 1, 100)});
  EXPECT_EQ(units->RefuseOrder(*Close(1, Direction::kSell, 1)), "");
  EXPECT_EQ(units->RefuseOrder(*Close(1, Direction::kSell, 2)),
            "下单失败, 交易单元 1 的 SHFE.cu2508 可平多仓手数为 1, 不足委托数量 2 手.");
  EXPECT_EQ(units->RefuseOrder(*Close(1, Direction::kBuy, 1)),
            "下单失败, 交易单元 1 的 SHFE.cu2508 可平空仓手数为 0, 不足委托数量 1 手.");
  EXPECT_EQ(units->RefuseOrder(*Close(2, Direction::kSell, 1)),
            "下单失败, 交易单元 2 的 SHFE.cu2508 可平多仓手数为 0, 不足委托数量 1 手.");
  // Orders without a unit, and opens, are the counter's matter.
  EXPECT_EQ(units->RefuseOrder(*Close(0, Direction::kSell, 5)), "");
  auto open = Close(1, Direction::kSell, 5);
  open->offset = Offset::kOpen;
  EXPECT_EQ(units->RefuseOrder(*open), "");

  // A working close holds its lot: a second close of it is refused.
  auto working = std::make_shared<vexa::future::Order>();
  working->user_key = "a";
  working->order_id = "c1";
  working->unit_id = 1;
  working->exchange_id = "SHFE";
  working->instrument_id = "cu2508";
  working->direction = Direction::kSell;
  working->offset = Offset::kCloseToday;
  working->status = vexa::future::OrderStatus::kAlive;
  working->volume_orign = working->volume_left = 1;
  service->context->Apply(working->GetKey(), working);
  api->RunOnce(0);
  EXPECT_EQ(units->RefuseOrder(*Close(1, Direction::kSell, 1)),
            "下单失败, 交易单元 1 的 SHFE.cu2508 可平多仓手数为 0, 不足委托数量 1 手.");
  auto cancelled = std::make_shared<vexa::future::Order>(*working);
  cancelled->status = vexa::future::OrderStatus::kFinished;
  service->context->Apply(cancelled->GetKey(), cancelled);
  api->RunOnce(0);
  EXPECT_EQ(units->RefuseOrder(*Close(1, Direction::kSell, 1)), "");
}

TEST_F(UnitBookTest, DeletedUnitsStayDeletedWhenTheCounterReportsThemAgain) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("unit-book-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "trade_unit.db").string();
  StartUnits(path);
  const auto open = UnitTrade("t1", 10, Direction::kBuy, Offset::kOpen, 2, 100, "o1");
  Deliver({open});
  EXPECT_EQ(units->Units("a"), std::vector<int32_t>{1});
  units->DeleteUnit("a", 0);
  // Gone from the file when the call returns, before any step.
  EXPECT_TRUE(vexa::units::UnitDatabase(path).Trades().empty());
  // The counter's snapshot of a new login holds the trade again.
  auto again = std::make_shared<vexa::future::Trade>(*open);
  Deliver({again});
  EXPECT_EQ(UnitPosition(), nullptr);
  EXPECT_TRUE(units->Units("a").empty());
  api->Close();
  // And so does the next run's.
  service = std::make_shared<engine_test::ScriptedService>();
  StartUnits(path);
  Deliver({std::make_shared<vexa::future::Trade>(*open)});
  EXPECT_EQ(UnitPosition(), nullptr);
  EXPECT_TRUE(vexa::units::UnitDatabase(path).Trades().empty());
  api->Close();
  api.reset();
  std::filesystem::remove_all(folder);
}

// Local time of a day in June 2025 (UTC+8), in epoch nanoseconds.
int64_t June2025(int day, int hour, int minute = 0) {
  return vexa::LocalMidnight(vexa::DaysFromCivil(2025, 6, day)) +
         (hour * 60 + minute) * vexa::kNanoPerMinute;
}

// Copper, 5 a lot, with yesterday's settlement (0: not known).
std::shared_ptr<vexa::md::Instrument> Copper(double pre_settlement) {
  auto info = std::make_shared<vexa::md::InstrumentInfo>();
  info->exchange_id = "SHFE";
  info->volume_multiple = 5;
  auto record = std::make_shared<vexa::md::Instrument>();
  record->symbol = "SHFE.cu2508";
  record->instrument_id = "cu2508";
  record->pre_settlement = pre_settlement;
  record->info = std::move(info);
  return record;
}

class UnitDayTest : public UnitBookTest {
 protected:
  void SetUp() override {
    UnitBookTest::SetUp();
    folder = std::filesystem::temp_directory_path() /
             ("unit-day-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    UnitBookTest::TearDown();
    api.reset();
    std::filesystem::remove_all(folder);
  }
  // A run of the engine over the file, with copper and the counter's day.
  void Run(double pre_settlement, const std::string& trading_day,
           const std::vector<std::shared_ptr<vexa::md::Instrument>>& more = {}) {
    if (api) {
      api->Close();
      service = std::make_shared<engine_test::ScriptedService>();
    }
    // The instrument is in the store at the first step, as the catalogue is.
    units =
        std::make_shared<vexa::units::TradingUnitBookService>((folder / "trade_unit.db").string());
    api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {service, units});
    service->context->Apply("SHFE.cu2508", Copper(pre_settlement));
    for (const auto& record : more) service->context->Apply(record->symbol, record);
    Login(trading_day);
  }
  void Login(const std::string& trading_day) {
    auto login = std::make_shared<vexa::future::LoginContent>();
    login->user_key = "a";
    login->trading_day = trading_day;
    service->context->Apply("a", login);
    for (int i = 0; i < 3; ++i) api->RunOnce(0);
  }
  std::shared_ptr<const vexa::future::Position> PositionOf(int unit) {
    auto node =
        Node<vexa::future::Position>(vexa::future::PositionBase::MakeKey("a", unit, "SHFE.cu2508"));
    return node ? node->latest : nullptr;
  }
  std::shared_ptr<const vexa::future::Account> AccountOf(int unit) {
    auto node = Node<vexa::future::Account>(vexa::future::AccountBase::MakeKey("a", unit, "CNY"));
    return node ? node->latest : nullptr;
  }
  std::filesystem::path folder;
};

std::shared_ptr<vexa::future::Trade> Fill(int unit, std::string id, std::string order_id,
                                          int64_t time, vexa::future::Direction direction,
                                          vexa::future::Offset offset, int volume, double price) {
  auto trade =
      UnitTrade(std::move(id), time, direction, offset, volume, price, std::move(order_id));
  trade->unit_id = unit;
  return trade;
}

// A new journal numbers orders and trades from b1-0 again: the new fill is
// unit 2's, the old one stays unit 1's, and a report of either again books
// nothing twice, through a restart too.
TEST_F(UnitDayTest, ANewFillWithAnOldTradeIdReachesItsUnit) {
  Run(0, "20250611");
  const auto first =
      Fill(1, "b1-0", "b1-0", June2025(11, 9, 30), Direction::kBuy, Offset::kOpen, 1, 76700);
  Deliver({first});
  const auto second =
      Fill(2, "b1-0", "b1-0", June2025(11, 10, 15), Direction::kBuy, Offset::kOpen, 1, 76700);
  Deliver({second});
  for (int round = 0; round < 2; ++round) {
    Deliver({std::make_shared<vexa::future::Trade>(*first),
             std::make_shared<vexa::future::Trade>(*second)});
    ASSERT_NE(PositionOf(2), nullptr);
    EXPECT_EQ(PositionOf(1)->volume_long_today, 1);
    EXPECT_EQ(PositionOf(2)->volume_long_today, 1);
    EXPECT_DOUBLE_EQ(AccountOf(2)->commission, 1.5);
    EXPECT_EQ(units->Units("a"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(units->RefuseOrder(*Close(1, Direction::kSell, 1)), "");
    Run(0, "20250611");
  }
  // A counter that reports the reused order id and its trade without a unit:
  // the order record of the new order names unit 3.
  auto order = std::make_shared<vexa::future::Order>();
  order->user_key = "a";
  order->order_id = "b1-0";
  order->unit_id = 3;
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2508";
  service->context->Apply(order->GetKey(), order);
  api->RunOnce(0);
  auto unitless =
      Fill(0, "b1-0", "b1-0", June2025(11, 11, 0), Direction::kBuy, Offset::kOpen, 2, 76710);
  Deliver({unitless});
  ASSERT_NE(PositionOf(3), nullptr);
  EXPECT_EQ(PositionOf(3)->volume_long_today, 2);
  EXPECT_EQ(PositionOf(1)->volume_long_today, 1);
}

// Copper x 5, bought in unit 1 at 76,700 on 11 June; on 12 June (the
// counter's day at login) the lot is yesterday's, held at the settlement
// 76,840: a sale at 77,150 makes (77,150 - 76,840) x 5 = 1,550, as the
// account shows it, and the day's commission is that day's alone.
TEST_F(UnitDayTest, YesterdaysLotsAreHistoryHeldAtTheSettlement) {
  Run(76500, "20250611");
  Deliver({Fill(1, "b1-0", "b1-0", June2025(11, 10), Direction::kBuy, Offset::kOpen, 1, 76700)});
  EXPECT_EQ(PositionOf(1)->volume_long_today, 1);
  EXPECT_EQ(PositionOf(1)->volume_long_his, 0);

  Run(76840, "20250612");
  const auto lot = PositionOf(1);
  ASSERT_NE(lot, nullptr);
  EXPECT_EQ(lot->volume_long_today, 0);
  EXPECT_EQ(lot->volume_long_his, 1);
  EXPECT_EQ(lot->volume_long_yd, 1);
  EXPECT_DOUBLE_EQ(lot->open_price_long, 76700.0);
  EXPECT_DOUBLE_EQ(lot->position_price_long, 76840.0);
  EXPECT_EQ(PositionOf(kTotals)->volume_long_his, 1);
  EXPECT_DOUBLE_EQ(AccountOf(1)->commission, 0.0);
  EXPECT_EQ(units->RefuseOrder(*Close(1, Direction::kSell, 1)),
            "下单失败, 交易单元 1 的 SHFE.cu2508 可平多仓手数为 0, 不足委托数量 1 手.");
  auto close = Close(1, Direction::kSell, 1);
  close->offset = Offset::kClose;
  EXPECT_EQ(units->RefuseOrder(*close), "");

  Deliver({Fill(1, "b1-0", "b1-0", June2025(12, 10), Direction::kSell, Offset::kClose, 1, 77150)});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(PositionOf(1)->volume_long_his, 0);
    EXPECT_DOUBLE_EQ(PositionOf(1)->close_profit_long, 1550.0);
    EXPECT_DOUBLE_EQ(AccountOf(1)->close_profit, 1550.0);
    EXPECT_DOUBLE_EQ(AccountOf(1)->commission, 1.5);
    EXPECT_DOUBLE_EQ(AccountOf(1)->balance, 1548.5);
    EXPECT_DOUBLE_EQ(AccountOf(kTotals)->close_profit, 1550.0);
    // Again after a restart whose quote has no settlement yet: the file kept it.
    Run(0, "20250612");
  }
  // The next day starts at 0.
  Login("20250613");
  EXPECT_DOUBLE_EQ(AccountOf(1)->close_profit, 0.0);
  EXPECT_DOUBLE_EQ(AccountOf(1)->commission, 0.0);
}

// Prices in tenths (as a stock index future's): bought at 3,801.2 on the
// 11th, held on the 12th at the settlement 3,756.8, sold at 3,729.2 x 5:
// the unit books -138 exactly, as the account (the money of the sale less
// the lot's cost), not (3,729.2 - 3,756.8) x 5 = -138.00000000000182; and
// the next open's lot, sold the same day at 3,801.4, 1 exactly.
TEST_F(UnitDayTest, ProfitsOfPricesInTenthsEqualTheAccountsToTheLastBit) {
  Run(3859.0, "20250611");
  Deliver({Fill(1, "b1-0", "b1-0", June2025(11, 10), Direction::kBuy, Offset::kOpen, 1, 3801.2)});
  Run(3756.8, "20250612");
  ASSERT_EQ(PositionOf(1)->position_price_long, 3756.8);
  Deliver({Fill(1, "b1-1", "b1-1", June2025(12, 10), Direction::kSell, Offset::kClose, 1, 3729.2)});
  EXPECT_EQ(PositionOf(1)->close_profit_long, -138.0);
  EXPECT_EQ(AccountOf(1)->close_profit, -138.0);
  EXPECT_EQ(AccountOf(kTotals)->close_profit, -138.0);
  Deliver({Fill(1, "b1-2", "b1-2", June2025(12, 11), Direction::kBuy, Offset::kOpen, 1, 3801.2),
           Fill(1, "b1-3", "b1-3", June2025(12, 13), Direction::kSell, Offset::kClose, 1, 3801.4)});
  EXPECT_EQ(AccountOf(1)->close_profit, -137.0);
}

// Copper bought in unit 1 on Wednesday 11 June; the strategy logs in again
// when the counter's day is Thursday the 12th, its quote still the last of
// an earlier moment. Wednesday's settlement is 76,840, Tuesday's 76,930: the
// lot is held at Wednesday's, whatever the quote shows it as (the previous
// settlement of a quote of the 12th, the settlement of a quote of the 11th
// after its close); a quote of an older day shows neither, and the lot waits
// for one that does.
struct LoginQuoteCase {
  const char* name;
  int64_t quoted;  // the quote's time
  double pre_settlement;
  double settlement;
  double held_at;  // NaN: not known yet
};

class UnitLoginQuoteTest : public UnitDayTest,
                           public ::testing::WithParamInterface<LoginQuoteCase> {};

TEST_P(UnitLoginQuoteTest, YesterdaysLotsAreHeldAtTheSettlementOfTheDayBefore) {
  const LoginQuoteCase& c = GetParam();
  Run(76500, "20250611");
  Deliver({Fill(1, "b1-0", "b1-0", June2025(11, 10), Direction::kBuy, Offset::kOpen, 1, 76700)});
  api->Close();
  service = std::make_shared<engine_test::ScriptedService>();
  units =
      std::make_shared<vexa::units::TradingUnitBookService>((folder / "trade_unit.db").string());
  api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {service, units});
  auto quote = Copper(c.pre_settlement);
  quote->settlement = c.settlement;
  quote->datetime = c.quoted;
  service->context->Apply("SHFE.cu2508", quote);
  Login("20250612");
  const auto lot = PositionOf(1);
  ASSERT_NE(lot, nullptr);
  EXPECT_EQ(lot->volume_long_his, 1);
  if (std::isnan(c.held_at)) {
    // Held at its open price until the settlement is known.
    EXPECT_DOUBLE_EQ(lot->position_price_long, 76700.0);
    auto later = Copper(76840);
    later->datetime = June2025(12, 9);
    service->context->Apply("SHFE.cu2508", later);
    for (int i = 0; i < 3; ++i) api->RunOnce(0);
    EXPECT_DOUBLE_EQ(PositionOf(1)->position_price_long, 76840.0);
    return;
  }
  EXPECT_DOUBLE_EQ(lot->position_price_long, c.held_at);
  // A sale at 77,150 books against it, as the account does.
  Deliver({Fill(1, "b1-1", "b1-1", June2025(12, 10), Direction::kSell, Offset::kClose, 1, 77150)});
  EXPECT_DOUBLE_EQ(AccountOf(1)->close_profit, (77150 - c.held_at) * 5);
}

constexpr double kUnknownPrice = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Units, UnitLoginQuoteTest,
    ::testing::Values(
        // The day's first quote came: its previous settlement.
        LoginQuoteCase{"quote_of_the_day", June2025(12, 9, 5), 76840, kUnknownPrice, 76840},
        // Wednesday's close, as a login at 18:01 or before Thursday's open
        // sees it (before: held at 76,930, Tuesday's settlement).
        LoginQuoteCase{"quote_of_the_day_before", June2025(11, 15), 76930, 76840, 76840},
        // The night's quote after midnight belongs to Thursday.
        LoginQuoteCase{"after_midnight", June2025(12, 0, 30), 76840, kUnknownPrice, 76840},
        // Tuesday's quote: neither settlement is Wednesday's.
        LoginQuoteCase{"quote_of_an_older_day", June2025(10, 15), 76800, 76930, kUnknownPrice}),
    [](const auto& info) { return std::string(info.param.name); });

// Trades of nights reported at Monday's login (the strategy did not run when
// they filled): Thursday evening's belongs to Friday, so it is yesterday's;
// Friday evening's and Saturday's after midnight belong to Monday.
TEST_F(UnitDayTest, NightTradesBelongToTheTradingDayOfTheirNight) {
  Run(76840, "20250616");
  Deliver({Fill(1, "b1-0", "b1-0", June2025(12, 21, 30), Direction::kBuy, Offset::kOpen, 1, 76700),
           Fill(1, "b1-1", "b1-1", June2025(13, 21, 30), Direction::kBuy, Offset::kOpen, 2, 76710),
           Fill(1, "b1-2", "b1-2", June2025(14, 0, 30), Direction::kBuy, Offset::kOpen, 4, 76720)});
  ASSERT_NE(PositionOf(1), nullptr);
  EXPECT_EQ(PositionOf(1)->volume_long_his, 1);
  EXPECT_EQ(PositionOf(1)->volume_long_today, 6);
  // The history lot is held at the settlement before Monday, today's at their
  // prices: (76,840 + 2 x 76,710 + 4 x 76,720) / 7 = 76,737.142...
  EXPECT_DOUBLE_EQ(PositionOf(1)->position_price_long, (76840.0 + 2 * 76710 + 4 * 76720) / 7);
}

// Copper x 5 on one day: unit 3 buys 1 at 76,700, unit 1 buys 2 at 76,690,
// then 1 at 76,720, and sells 2 at 76,680: the unit closes its own oldest
// lots, (76,680 - 76,690) x 2 x 5 = -100, and keeps the lot at 76,720.
TEST_F(UnitDayTest, AUnitClosesItsOwnOldestLotsFirst) {
  Run(76500, "20250611");
  Deliver({Fill(3, "b1-0", "b1-0", June2025(11, 9, 1), Direction::kBuy, Offset::kOpen, 1, 76700),
           Fill(1, "b1-1", "b1-1", June2025(11, 9, 2), Direction::kBuy, Offset::kOpen, 2, 76690),
           Fill(1, "b1-2", "b1-2", June2025(11, 9, 3), Direction::kBuy, Offset::kOpen, 1, 76720),
           Fill(1, "b1-3", "b1-3", June2025(11, 9, 4), Direction::kSell, Offset::kCloseToday, 2,
                76680)});
  EXPECT_DOUBLE_EQ(PositionOf(1)->close_profit_long, -100.0);
  EXPECT_EQ(PositionOf(1)->volume_long_today, 1);
  EXPECT_DOUBLE_EQ(PositionOf(1)->open_price_long, 76720.0);
  EXPECT_DOUBLE_EQ(PositionOf(3)->close_profit_long, 0.0);
  EXPECT_DOUBLE_EQ(AccountOf(kTotals)->close_profit, -100.0);
  EXPECT_EQ(PositionOf(kTotals)->volume_long_today, 2);
}

struct FrozenCase {
  const char* exchange;
  vexa::future::Offset offset;
  int volume;
  int frozen_today;
  int frozen_his;
  const char* refused;  // a further close of 1 lot of the same offset
};

class UnitFrozenTest : public UnitDayTest, public ::testing::WithParamInterface<FrozenCase> {};

// 1 lot bought yesterday and 1 today; a working close of the unit holds
// lots of the age it closes, shown as frozen; SHFE keeps the ages apart,
// DCE closes yesterday's first.
TEST_P(UnitFrozenTest, WorkingClosesShowAsFrozenLots) {
  const FrozenCase& c = GetParam();
  Run(76500, "20250611");
  auto open1 = Fill(2, "b1-0", "b1-0", June2025(11, 10), Direction::kBuy, Offset::kOpen, 1, 76700);
  auto open2 = Fill(2, "b2-0", "b2-0", June2025(12, 10), Direction::kBuy, Offset::kOpen, 1, 76800);
  open1->exchange_id = open2->exchange_id = c.exchange;
  Deliver({open1});
  Run(76600, "20250612");
  Deliver({open2});
  auto working = std::make_shared<vexa::future::Order>();
  working->user_key = "a";
  working->order_id = "b2-1";
  working->unit_id = 2;
  working->exchange_id = c.exchange;
  working->instrument_id = "cu2508";
  working->direction = Direction::kSell;
  working->offset = c.offset;
  working->status = vexa::future::OrderStatus::kAlive;
  working->volume_orign = working->volume_left = c.volume;
  service->context->Apply(working->GetKey(), working);
  for (int i = 0; i < 3; ++i) api->RunOnce(0);
  const std::string symbol = std::string(c.exchange) + ".cu2508";
  auto position = Node<vexa::future::Position>(vexa::future::PositionBase::MakeKey("a", 2, symbol));
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->latest->volume_long_frozen_today, c.frozen_today);
  EXPECT_EQ(position->latest->volume_long_frozen_his, c.frozen_his);
  auto total =
      Node<vexa::future::Position>(vexa::future::PositionBase::MakeKey("a", kTotals, symbol));
  EXPECT_EQ(total->latest->volume_long_frozen_today + total->latest->volume_long_frozen_his,
            c.volume);
  auto more = Close(2, Direction::kSell, 1);
  more->exchange_id = c.exchange;
  more->offset = c.offset;
  EXPECT_EQ(units->RefuseOrder(*more), c.refused);
  // Once it is done, nothing is frozen.
  auto done = std::make_shared<vexa::future::Order>(*working);
  done->status = vexa::future::OrderStatus::kFinished;
  service->context->Apply(done->GetKey(), done);
  for (int i = 0; i < 3; ++i) api->RunOnce(0);
  position = Node<vexa::future::Position>(vexa::future::PositionBase::MakeKey("a", 2, symbol));
  EXPECT_EQ(position->latest->volume_long_frozen_today + position->latest->volume_long_frozen_his,
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Units, UnitFrozenTest,
    ::testing::Values(
        FrozenCase{"SHFE", Offset::kCloseToday, 1, 1, 0,
                   "下单失败, 交易单元 2 的 SHFE.cu2508 可平多仓手数为 0, 不足委托数量 1 手."},
        FrozenCase{"SHFE", Offset::kClose, 1, 0, 1,
                   "下单失败, 交易单元 2 的 SHFE.cu2508 可平多仓手数为 0, 不足委托数量 1 手."},
        FrozenCase{"DCE", Offset::kClose, 1, 0, 1, ""},
        FrozenCase{"DCE", Offset::kClose, 2, 1, 1,
                   "下单失败, 交易单元 2 的 DCE.cu2508 可平多仓手数为 0, 不足委托数量 1 手."}));

// A row a file kept without its time, reported again with it, is the same
// trade: booked once, and its lot ages by the day its time gives.
TEST_F(UnitDayTest, ATradeStoredWithoutItsTimeIsNotBookedTwice) {
  {
    UnitDatabase db((folder / "trade_unit.db").string());
    UnitTradeRow row{"a", "b1-0", "b1-0", 1, "SHFE", "cu2508", 1, 1, 1, 76700.0, 1.5};
    db.AddTrade(row);
  }
  Run(76840, "20250612");
  Deliver({Fill(1, "b1-0", "b1-0", June2025(11, 10), Direction::kBuy, Offset::kOpen, 1, 76700)});
  EXPECT_EQ(PositionOf(1)->volume_long_today + PositionOf(1)->volume_long_his, 1);
  EXPECT_EQ(PositionOf(1)->volume_long_his, 1);
  EXPECT_EQ(UnitDatabase((folder / "trade_unit.db").string()).Trades()[0].trade_time,
            June2025(11, 10));
}

// Unit 1's order b1-1 is deleted; a new journal gives the id b1-1 to unit 2's
// order: its fill reaches unit 2, while the old order, reported again, stays
// dropped, through a restart too.
TEST_F(UnitDayTest, ADeletedUnitsOrderIdGivenToANewOrderDropsNothingNew) {
  Run(0, "20250611");
  const auto order = [&](int unit, int64_t time) {
    auto record = std::make_shared<vexa::future::Order>();
    record->user_key = "a";
    record->order_id = "b1-1";
    record->unit_id = unit;
    record->exchange_id = "SHFE";
    record->instrument_id = "cu2508";
    record->insert_date_time = time;
    record->status = vexa::future::OrderStatus::kFinished;
    return record;
  };
  const auto old_order = order(1, June2025(11, 9));
  const auto old_fill =
      Fill(1, "b1-0", "b1-1", June2025(11, 9), Direction::kBuy, Offset::kOpen, 1, 76700);
  service->context->Apply(old_order->GetKey(), old_order);
  Deliver({old_fill});
  units->DeleteUnit("a", 1);
  for (int round = 0; round < 2; ++round) {
    auto reported = std::make_shared<vexa::future::Order>(*old_order);
    service->context->Apply(reported->GetKey(), reported);
    Deliver({std::make_shared<vexa::future::Trade>(*old_fill)});
    EXPECT_EQ(PositionOf(1), nullptr);
    Run(0, "20250611");
  }
  const auto new_order = order(2, June2025(11, 11));
  service->context->Apply(new_order->GetKey(), new_order);
  Deliver({Fill(2, "b1-0", "b1-1", June2025(11, 11), Direction::kBuy, Offset::kOpen, 3, 76720)});
  ASSERT_NE(PositionOf(2), nullptr);
  EXPECT_EQ(PositionOf(2)->volume_long_today, 3);
  EXPECT_EQ(units->Units("a"), std::vector<int32_t>{2});
}

// The copper call struck at 78,000 on cu2508, 5 a lot.
std::shared_ptr<vexa::md::Instrument> CopperCall() {
  auto info = std::make_shared<vexa::md::InstrumentInfo>();
  info->exchange_id = "SHFE";
  info->volume_multiple = 5;
  info->product_class = vexa::md::ProductClass::kOption;
  info->option_class = vexa::md::OptionClass::kCall;
  info->strike_price = 78000;
  info->underlying_symbol = "SHFE.cu2508";
  auto record = std::make_shared<vexa::md::Instrument>();
  record->symbol = "SHFE.cu2508C78000";
  record->instrument_id = "cu2508C78000";
  record->info = std::move(info);
  return record;
}

// Units over the account's events: copper and its call in the store.
class UnitEventTest : public UnitDayTest {
 protected:
  void RunWithCall(const std::string& trading_day) { Run(76500, trading_day, {CopperCall()}); }
  std::shared_ptr<const vexa::future::Position> PositionAt(int unit, const std::string& symbol) {
    auto node =
        Node<vexa::future::Position>(vexa::future::PositionBase::MakeKey("a", unit, symbol));
    return node ? node->latest : nullptr;
  }
  // A trade of `instrument` of unit `unit`'s order `order_id` (empty: an
  // event of the account's position, labelled by the counter with `unit`).
  std::shared_ptr<vexa::future::Trade> TradeOf(int unit, const std::string& instrument,
                                               std::string id, std::string order_id, int64_t time,
                                               Direction direction, Offset offset, int volume,
                                               double price, double commission = 0.0) {
    auto trade =
        Fill(unit, std::move(id), std::move(order_id), time, direction, offset, volume, price);
    trade->instrument_id = instrument;
    trade->commission = commission;
    return trade;
  }
};

// An option's close books no close profit in a unit, as in the account
// (its value shows in the premium): bought at 1,395, sold at 1,394 the same
// day, and across days.
TEST_F(UnitEventTest, AnOptionsCloseBooksNoCloseProfit) {
  RunWithCall("20250611");
  Deliver({TradeOf(1, "cu2508C78000", "b1-0", "b1-0", June2025(11, 10), Direction::kBuy,
                   Offset::kOpen, 2, 1395, 5.0),
           TradeOf(1, "cu2508C78000", "b1-1", "b1-1", June2025(11, 11), Direction::kSell,
                   Offset::kCloseToday, 1, 1394, 5.0)});
  EXPECT_EQ(PositionAt(1, "SHFE.cu2508C78000")->volume_long_today, 1);
  EXPECT_EQ(PositionAt(1, "SHFE.cu2508C78000")->close_profit_long, 0.0);
  EXPECT_EQ(AccountOf(1)->close_profit, 0.0);
  EXPECT_EQ(AccountOf(1)->commission, 10.0);
  RunWithCall("20250612");
  Deliver({TradeOf(1, "cu2508C78000", "b1-2", "b1-2", June2025(12, 10), Direction::kSell,
                   Offset::kClose, 1, 1751, 5.0)});
  EXPECT_EQ(PositionAt(1, "SHFE.cu2508C78000")->volume_long_his, 0);
  EXPECT_EQ(AccountOf(1)->close_profit, 0.0);
  EXPECT_EQ(AccountOf(1)->balance, -5.0);
}

// A unit's commission of the day is the sum of its fills' in the order they
// happened, as the account sums them: 0.1 of copper, 0.1 of aluminium, 1.1
// of copper make 1.3, not the 1.3000000000000003 of the sums by instrument.
TEST_F(UnitEventTest, AUnitsCommissionIsSummedAsTheAccountsToTheLastBit) {
  RunWithCall("20250611");
  Deliver({TradeOf(1, "cu2508", "b1-0", "b1-0", June2025(11, 10), Direction::kBuy, Offset::kOpen, 1,
                   76700, 0.1),
           TradeOf(1, "al2508", "b1-1", "b1-1", June2025(11, 11), Direction::kBuy, Offset::kOpen, 1,
                   20300, 0.1),
           TradeOf(1, "cu2508", "b1-2", "b1-2", June2025(11, 13), Direction::kBuy, Offset::kOpen, 1,
                   76710, 1.1)});
  EXPECT_EQ(AccountOf(1)->commission, ((0.0 + 0.1) + 0.1) + 1.1);
  EXPECT_EQ(AccountOf(1)->commission, 1.3);
}

// The account's events reach every unit that holds lots of the position,
// whichever unit the counter labels them with: the expiry of cu2508 closes
// unit 1's lot and unit 2's two at the settlement 79,710; the exercise of
// the 78,000 call closes unit 1's call bought and unit 2's two written at 0
// and opens copper at the strike, long for the holder, short for the writer.
// Reported again (a new login's snapshot, a restart), nothing is shared twice.
TEST_F(UnitEventTest, AnAccountsExpiryAndExerciseReachEveryUnitThatHoldsTheLots) {
  RunWithCall("20250611");
  Deliver({TradeOf(1, "cu2508", "b1-0", "b1-0", June2025(11, 10), Direction::kBuy, Offset::kOpen, 1,
                   76700),
           TradeOf(2, "cu2508", "b1-1", "b1-1", June2025(11, 10, 5), Direction::kBuy, Offset::kOpen,
                   2, 76720),
           TradeOf(1, "cu2508C78000", "b1-2", "b1-2", June2025(11, 10, 10), Direction::kBuy,
                   Offset::kOpen, 1, 1395),
           TradeOf(2, "cu2508C78000", "b1-3", "b1-3", June2025(11, 10, 15), Direction::kSell,
                   Offset::kOpen, 2, 1390)});
  const std::vector<std::shared_ptr<vexa::future::Trade>> events = {
      // The expiry of the futures: one closing trade of the account's side.
      TradeOf(1, "cu2508", "b1-4", "", June2025(11, 15), Direction::kSell, Offset::kClose, 3,
              79710),
      // The exercise: each side of the option closed, then its futures opened.
      TradeOf(1, "cu2508C78000", "b1-5", "", June2025(11, 15, 1), Direction::kSell, Offset::kClose,
              1, 0),
      TradeOf(1, "cu2508", "b1-6", "", June2025(11, 15, 1), Direction::kBuy, Offset::kOpen, 1,
              78000),
      TradeOf(1, "cu2508C78000", "b1-7", "", June2025(11, 15, 1), Direction::kBuy, Offset::kClose,
              2, 0),
      TradeOf(1, "cu2508", "b1-8", "", June2025(11, 15, 1), Direction::kSell, Offset::kOpen, 2,
              78000)};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::shared_ptr<vexa::future::Trade>> again;
    for (const auto& event : events) again.push_back(std::make_shared<vexa::future::Trade>(*event));
    Deliver(again);
    SCOPED_TRACE(round);
    EXPECT_EQ(PositionAt(1, "SHFE.cu2508C78000")->volume_long_today, 0);
    EXPECT_EQ(PositionAt(2, "SHFE.cu2508C78000")->volume_short_today, 0);
    const auto one = PositionAt(1, "SHFE.cu2508");
    const auto two = PositionAt(2, "SHFE.cu2508");
    EXPECT_EQ(std::vector<int>({one->volume_long_today, one->volume_short_today}),
              std::vector<int>({1, 0}));
    EXPECT_EQ(std::vector<int>({two->volume_long_today, two->volume_short_today}),
              std::vector<int>({0, 2}));
    EXPECT_EQ(one->open_price_long, 78000.0);
    EXPECT_EQ(two->open_price_short, 78000.0);
    // (79,710 - 76,700) x 5 and (79,710 - 76,720) x 2 x 5; the options none.
    EXPECT_EQ(AccountOf(1)->close_profit, 15050.0);
    EXPECT_EQ(AccountOf(2)->close_profit, 29900.0);
    EXPECT_EQ(PositionAt(kTotals, "SHFE.cu2508")->volume_long_today, 1);
    EXPECT_EQ(PositionAt(kTotals, "SHFE.cu2508")->volume_short_today, 2);
    if (round == 1) RunWithCall("20250611");
  }
  // A target of 0 in unit 1 closes its one long lot, never the account's short.
  EXPECT_EQ(units->RefuseOrder(*Close(1, Direction::kSell, 1)), "");
  EXPECT_NE(units->RefuseOrder(*Close(1, Direction::kBuy, 1)), "");
}

}  // namespace
