// The trading-unit database and the service that books units over it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine_fixture.h"
#include "vexa/records/future.h"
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

}  // namespace
