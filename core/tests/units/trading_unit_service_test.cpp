// The trading-unit database and the service that books units over it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_fixture.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/records/future.h"
#include "vexa/units/trade_sequence.h"
#include "vexa/units/trading_unit_service.h"
#include "vexa/units/unit_database.h"

namespace {

using vexa::units::UnitDatabase;
using vexa::units::UnitOrderRow;
using vexa::units::UnitTradeRow;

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

TEST_F(UnitDatabaseTest, RowsOutliveTheConnectionAndTheFirstRowOfAKeyStays) {
  {
    UnitDatabase db(path);
    db.AddOrder({"a", "o1", 1});
    db.AddOrder({"a", "o1", 7});
    db.AddTrade(Trade("a", "t1", 1));
    db.AddTrade(Trade("a", "t1", 9));
  }
  UnitDatabase reopened(path);
  ASSERT_EQ(reopened.Orders().size(), 1u);
  EXPECT_EQ(reopened.Orders()[0].unit_id, 1);
  ASSERT_EQ(reopened.Trades().size(), 1u);
  EXPECT_EQ(reopened.Trades()[0].unit_id, 1);
  EXPECT_DOUBLE_EQ(reopened.Trades()[0].commission, 2.0);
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

TEST_F(TradingUnitServiceTest, BooksATradeWithoutAUnitUnderItsOrdersUnitAndTotalsUnitZero) {
  auto units = std::make_shared<vexa::units::TradingUnitBookService>(":memory:");
  api = vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {service, units});
  EXPECT_EQ(api->GetTradingUnitService(), units.get());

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
  service->context->Apply(order->GetKey(), order);
  api->RunOnce(0);
  service->context->Apply(trade->GetKey(), trade);

  const std::string unit_key = vexa::future::PositionBase::MakeKey("a", 2, "SHFE.cu2508");
  const std::string total_key = vexa::future::PositionBase::MakeKey("a", 0, "SHFE.cu2508");
  ASSERT_TRUE(StepUntil([&] { return Node<vexa::future::Position>(total_key) != nullptr; }));
  EXPECT_EQ(Node<vexa::future::Position>(unit_key)->latest->volume_long_today, 3);
  EXPECT_EQ(Node<vexa::future::Position>(total_key)->latest->volume_long_today, 3);
  EXPECT_EQ(Node<vexa::future::Trade>(trade->GetKey())->latest->unit_id, 2);

  units->DeleteUnit("a", 2);
  ASSERT_TRUE(StepUntil([&] { return Node<vexa::future::Position>(total_key) == nullptr; }));
  EXPECT_EQ(Node<vexa::future::Position>(unit_key), nullptr);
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

}  // namespace
