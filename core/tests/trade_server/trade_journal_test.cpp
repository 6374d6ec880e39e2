// The trade server's journal: a stored record that cannot be read is left
// out of every read, and each read says how many of each kind it left out.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "trade_server/scratch_journal.h"
#include "vexa/trade_server/trade_journal.h"

namespace vexa::trade_server {
namespace {

constexpr const char* kAccount = "amy-sim-securities";

security::Order StoredOrder(const std::string& order_id) {
  security::Order o;
  o.user_key = kAccount;
  o.user_id = kAccount;
  o.exchange_id = "SSE";
  o.instrument_id = "600036";
  o.order_id = order_id;
  o.volume_orign = 100;
  return o;
}

// Replaces the stored text of the records of `kind` whose key ends with
// `key_end` by one that no version reads.
void Damage(const std::string& path, const std::string& kind, const std::string& key_end) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "UPDATE records SET body = '{\"broken' WHERE kind = '" + kind +
                          "' AND key LIKE '%" + key_end + "';";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(TradeJournalTest, UnreadableRecordsAreSkippedAndReportedOncePerRead) {
  const ScratchJournal scratch("trade_journal_test");
  const std::string& path = scratch.path();
  {
    TradeJournal journal(path);
    std::map<std::string, remote::RecordBatch> batches;
    remote::RecordBatch& batch = batches[kAccount];
    for (const char* id : {"S1", "S2", "S3"}) batch.securities_orders.push_back(StoredOrder(id));
    security::Trade trade;
    trade.user_key = kAccount;
    trade.trade_id = "T1";
    trade.order_id = "S2";
    batch.securities_trades.push_back(trade);
    journal.Commit(batches);
  }
  Damage(path, "securities_order", "S1");
  Damage(path, "securities_order", "S3");
  Damage(path, "securities_trade", "T1");

  struct Case {
    const char* name;
    bool paged;
    size_t page_bytes;
  };
  const Case cases[] = {
      {"whole", false, 0},
      {"one page", true, 1 << 20},
      {"a record a page", true, 1},
  };
  const std::vector<std::string> expected = {
      "skipped 2 unreadable securities_order records of amy-sim-securities",
      "skipped 1 unreadable securities_trade records of amy-sim-securities",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TradeJournal journal(path);
    std::vector<std::string> logged;
    journal.LogTo([&logged](const std::string& line) { logged.push_back(line); });
    remote::RecordBatch read;
    if (c.paged) {
      TradeJournal::Cursor cursor = journal.Begin();
      while (!cursor.done) read.Append(journal.LoadPage(kAccount, cursor, c.page_bytes));
    } else {
      read = journal.Load(kAccount);
    }
    EXPECT_EQ(logged, expected);
    ASSERT_EQ(read.securities_orders.size(), 1u);
    EXPECT_EQ(read.securities_orders[0].order_id, "S2");
    EXPECT_TRUE(read.securities_trades.empty());
  }
}

}  // namespace
}  // namespace vexa::trade_server
