// The trading-unit database file as several strategies share it: processes
// that open and write it at the same time all keep every row, and the books
// of one user name at two brokers stay apart.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vexa/units/unit_database.h"

namespace vexa::units {
namespace {

class SharedUnitFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("unit_database_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path() const { return (folder_ / "trade_unit.db").string(); }

  std::filesystem::path folder_;
};

UnitTradeRow Trade(const std::string& user, const std::string& trade_id, int32_t unit) {
  UnitTradeRow row;
  row.user_key = user;
  row.trade_id = trade_id;
  row.order_id = "o-" + trade_id;
  row.unit_id = unit;
  row.exchange_id = "SHFE";
  row.instrument_id = "cu2508";
  row.volume = 1;
  row.price = 77000;
  row.trade_time = 1749607200LL * 1'000'000'000LL;
  return row;
}

// (user, trade id, unit) of each trade the file shows.
std::vector<std::string> TradesOf(const UnitDatabase& db) {
  std::vector<std::string> seen;
  for (const UnitTradeRow& row : db.Trades()) {
    seen.push_back(row.user_key + "/" + row.trade_id + "/" + std::to_string(row.unit_id));
  }
  return seen;
}

// Processes that open the file together and write at once, each its own
// rows, one statement at a time as a strategy's engine does: none of them
// fails ("database is locked"), and the file holds every row.
TEST_F(SharedUnitFileTest, ProcessesWritingAtOnceAllKeepTheirRows) {
  constexpr int kProcesses = 4;
  constexpr int kRows = 150;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go = 0;
      // Every process waits here, so that they open the file together.
      if (::read(start[0], &go, 1) != 0) ::_exit(3);
      int status = 0;
      try {
        UnitDatabase db(Path());
        const std::string user = "trader-" + std::to_string(p);
        for (int i = 0; i < kRows; ++i) {
          UnitTradeRow row = Trade(user, std::to_string(i), 1 + p);
          db.AddOrder({user, row.order_id, row.unit_id});
          db.AddTrade(row);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", p, e.what());
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // the end of the pipe starts them all
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  UnitDatabase db(Path());
  EXPECT_EQ(db.Trades().size(), static_cast<size_t>(kProcesses * kRows));
  EXPECT_EQ(db.Orders().size(), static_cast<size_t>(kProcesses * kRows));
  std::map<std::string, int> per_user;
  for (const UnitTradeRow& row : db.Trades()) ++per_user[row.user_key];
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(per_user["trader-" + std::to_string(p)], kRows);
}

// One user name at two brokers is two accounts: the rows one wrote are not
// the other's, whichever opens the file, and a deletion of one's unit
// leaves the other's. Rows an earlier version kept under the user name
// alone are the first broker's that opens the file.
TEST_F(SharedUnitFileTest, OneUserAtTwoBrokersKeepsTwoBooks) {
  {
    UnitDatabase earlier(Path());
    earlier.AddTrade(Trade("X", "old", 1));
    earlier.AddOrder({"X", "o-old", 1});
  }
  {
    UnitDatabase at_9999(Path(), {{"X", "9999"}});
    EXPECT_EQ(TradesOf(at_9999), (std::vector<std::string>{"X/old/1"}));
    at_9999.AddTrade(Trade("X", "t1", 1));
    at_9999.AddOrder({"X", "o-t1", 1});
    EXPECT_EQ(TradesOf(at_9999), (std::vector<std::string>{"X/old/1", "X/t1/1"}));
  }
  {
    UnitDatabase at_8888(Path(), {{"X", "8888"}});
    EXPECT_TRUE(at_8888.Trades().empty());
    EXPECT_TRUE(at_8888.Orders().empty());
    at_8888.AddTrade(Trade("X", "t1", 1));  // the same ids at the other counter
    at_8888.AddTrade(Trade("X", "t2", 2));
    at_8888.DeleteUnit("X", 1);
    EXPECT_EQ(TradesOf(at_8888), (std::vector<std::string>{"X/t2/2"}));
    EXPECT_EQ(at_8888.DroppedOrders().size(), 1u);
  }
  UnitDatabase again_9999(Path(), {{"X", "9999"}});
  EXPECT_EQ(TradesOf(again_9999), (std::vector<std::string>{"X/old/1", "X/t1/1"}));
  EXPECT_EQ(again_9999.Orders().size(), 2u);
  EXPECT_TRUE(again_9999.DroppedOrders().empty());
  // A process without that account does not see either broker's rows.
  EXPECT_TRUE(UnitDatabase(Path()).Trades().empty());
}

}  // namespace
}  // namespace vexa::units
