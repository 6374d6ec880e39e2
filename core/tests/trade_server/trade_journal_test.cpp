// The trade server's journal: a stored record that cannot be read is left
// out of every read, and each read says how many of each kind it left out;
// a journal whose values cannot be read as they were written is refused
// when opened, with the row and the reason; the boots go on after every id
// of an earlier run.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "trade_server/scratch_journal.h"
#include "vexa/trade_server/trade_journal.h"

namespace vexa::trade_server {
namespace {

// Every record in these tests belongs to this account. Its text also appears verbatim in the
// expected log lines and refusal texts, so changing it means changing those strings.
constexpr const char* kAccount = "amy-sim-securities";

// Only the id varies between calls, so records made here differ only in their key, which is the
// account, a bar and the id, as the refusal texts show.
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

// Uses its own connection and closes it before returning, so a journal opened afterwards sees the
// change on disk. A failing statement is only an EXPECT, so the case goes on and the outer
// SCOPED_TRACE names it.
void Execute(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // An ASSERT inside a void helper returns from this helper only; the caller keeps running.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "") << ": " << sql;
  sqlite3_free(error);
  sqlite3_close(db);
}

// Replaces the stored text of the records of `kind` whose key ends with
// `key_end` by one that no version reads.
void Damage(const std::string& path, const std::string& kind, const std::string& key_end) {
  // `kind` and `key_end` are spliced into the SQL as they are, so neither may contain a single
  // quote. `key_end` is matched as a LIKE suffix, so it hits every key ending in it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "UPDATE records SET body = '{\"broken' WHERE kind = '" + kind +
                          "' AND key LIKE '%" + key_end + "';";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Three orders and one trade are committed, then S1, S3 and the trade T1 are damaged, so every
// read should return S2 alone. T1 is dropped even though it names S2 as its order, because its own
// stored text is what cannot be read.
TEST(TradeJournalTest, UnreadableRecordsAreSkippedAndReportedOncePerRead) {
  const ScratchJournal scratch("trade_journal_test");
  const std::string& path = scratch.path();
  {
    // The scope closes the journal before Damage opens the file. Each case below then reopens the
    // same damaged file with a fresh journal.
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
  // Every case expects exactly these two lines after the whole read, so a paged read, even at one
  // record a page, must total the skipped records of each kind rather than log one line per page.
  const std::vector<std::string> expected = {
      "skipped 2 unreadable securities_order records of amy-sim-securities",
      "skipped 1 unreadable securities_trade records of amy-sim-securities",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TradeJournal journal(path);
    std::vector<std::string> logged;
    // The sink is installed before reading, so every skip line of this read is caught.
    journal.LogTo([&logged](const std::string& line) { logged.push_back(line); });
    remote::RecordBatch read;
    if (c.paged) {
      // The loop ends only through LoadPage advancing the cursor and setting `done`; each page's
      // records are appended in turn.
      TradeJournal::Cursor cursor = journal.Begin();
      while (!cursor.done) read.Append(journal.LoadPage(kAccount, cursor, c.page_bytes));
    } else {
      read = journal.Load(kAccount);
    }
    EXPECT_EQ(logged, expected);
    // ASSERT rather than EXPECT, so index 0 below is never read from an empty vector.
    ASSERT_EQ(read.securities_orders.size(), 1u);
    EXPECT_EQ(read.securities_orders[0].order_id, "S2");
    EXPECT_TRUE(read.securities_trades.empty());
  }
}

// The orders S1, S2, b4-1 and b7-2 of kAccount, committed in that order
// (seq 1 to 4).
void CommitOrders(const std::string& path) {
  TradeJournal journal(path);
  std::map<std::string, remote::RecordBatch> batches;
  // S2 is the second row committed, which is why the refusal texts name rowid 2 for it.
  for (const char* id : {"S1", "S2", "b4-1", "b7-2"}) {
    batches[kAccount].securities_orders.push_back(StoredOrder(id));
  }
  journal.Commit(batches);
}

// A journal that opens is destroyed at once, and the empty result means it opened. Only
// runtime_error is caught; any other exception leaves the test.
std::string OpenRefusal(const std::string& path) {
  try {
    TradeJournal journal(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

TEST(TradeJournalTest, JournalOfValuesItCannotReadIsRefusedWithTheRowAndTheReason) {
  const ScratchJournal scratch("trade_journal_untrusted");
  const std::string& path = scratch.path();
  const std::string row =
      "交易日志不可信, 拒绝启动: records rowid 2 (account 'amy-sim-securities', kind "
      "'securities_order', key 'amy-sim-securities|S2'): ";
  // Only S2's key ends in "|S2", so each UPDATE below changes that one row.
  const std::string where = " WHERE key LIKE '%|S2';";
  struct Case {
    const char* name;
    std::string damage;
    std::string refusal;  // empty: opens
  };
  // Setting S2's seq to 1 clashes with S1 even after its kind or account is changed, so seq must
  // be unique across the whole table. A seq of -40 opens, so seqs need not be positive or
  // consecutive. The key with an x after its digits opens because it is not read as a
  // server-numbered id. The boot 9007199254740991 is accepted but leaves no room: the refusal
  // names 9007199254740992, which the next run would take. A last boot one lower still opens.
  const Case cases[] = {
      {"seq a text", "UPDATE records SET seq = 'abc'" + where, row + "seq 不是整数: 'abc'"},
      {"seq beyond 64 bits", "UPDATE records SET seq = 1e30" + where,
       row + "seq 不是整数: 1.0e+30"},
      {"seq a fraction", "UPDATE records SET seq = 2.5" + where, row + "seq 不是整数: 2.5"},
      {"seq a blob", "UPDATE records SET seq = x'02'" + where, row + "seq 不是整数: X'02'"},
      {"seq too large to number on", "UPDATE records SET seq = 9223372036854775807" + where,
       row + "seq 超出范围: 9223372036854775807"},
      {"seq the lowest integer", "UPDATE records SET seq = -9223372036854775808" + where,
       row + "seq 超出范围: -9223372036854775808"},
      {"seq repeated", "UPDATE records SET seq = 1" + where, row + "seq 与另一行重复: 1"},
      {"seq of another kind repeated",
       "UPDATE records SET kind = 'securities_trade', seq = 1" + where,
       "交易日志不可信, 拒绝启动: records rowid 2 (account 'amy-sim-securities', kind "
       "'securities_trade', key 'amy-sim-securities|S2'): seq 与另一行重复: 1"},
      {"seq of another account repeated", "UPDATE records SET account = 'bob', seq = 1" + where,
       "交易日志不可信, 拒绝启动: records rowid 2 (account 'bob', kind 'securities_order', key "
       "'amy-sim-securities|S2'): seq 与另一行重复: 1"},
      {"records table dropped", "DROP TABLE records;",
       "交易日志不可信, 拒绝启动: " + path + " 缺少 records 表 (交易记录已丢失)"},
      {"body a blob", "UPDATE records SET body = CAST(body AS BLOB)" + where,
       row + "body 不是文本"},
      {"account a blob", "UPDATE records SET account = x'00ff'" + where,
       "交易日志不可信, 拒绝启动: records rowid 2 (account X'00FF', kind 'securities_order', key "
       "'amy-sim-securities|S2'): account 不是文本"},
      {"unknown kind", "UPDATE records SET kind = 'bond_order'" + where,
       "交易日志不可信, 拒绝启动: records rowid 2 (account 'amy-sim-securities', kind "
       "'bond_order', key 'amy-sim-securities|S2'): 未知的记录类型: 'bond_order'"},
      {"server id beyond any boot",
       "UPDATE records SET key = 'amy-sim-securities|b99999999999999999999-1'" + where,
       "交易日志不可信, 拒绝启动: records rowid 2 (account 'amy-sim-securities', kind "
       "'securities_order', key 'amy-sim-securities|b99999999999999999999-1'): 服务器编号的 id "
       "超出范围: 'amy-sim-securities|b99999999999999999999-1'"},
      {"boots beyond numbering", "INSERT INTO boots (boot) VALUES (9007199254740992);",
       "交易日志不可信, 拒绝启动: boots: 服务器编号的 id 超出范围: 9007199254740992"},
      // No room for another run: refused before the server writes past the
      // bounds above.
      {"seq at the bound", "UPDATE records SET seq = 4611686018427387904" + where,
       "交易日志的编号已近上限, 拒绝启动: records seq 4611686018427387904"},
      {"seq with room for a run", "UPDATE records SET seq = 4611684918915760128" + where, ""},
      {"boots at the last boot", "INSERT INTO boots (boot) VALUES (9007199254740991);",
       "交易日志的编号已近上限, 拒绝启动: boot 9007199254740992"},
      {"boots before the last boot", "INSERT INTO boots (boot) VALUES (9007199254740990);", ""},
      {"negative and sparse seqs", "UPDATE records SET seq = -40" + where, ""},
      {"a client's id of a like form",
       "UPDATE records SET key = 'amy-sim-securities|b99999999999999999999x-1'" + where, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new file of the same four orders, so damage from earlier cases never
    // carries over.
    scratch.Remove();
    CommitOrders(path);
    Execute(path, c.damage);
    EXPECT_EQ(OpenRefusal(path), c.refusal);
  }
}

// A journal file of no bytes is refused, naming it; a new one is its
// owner's only, write-ahead log included.
TEST(TradeJournalTest, EmptyFileIsRefusedAndANewJournalIsPrivate) {
  const ScratchJournal scratch("trade_journal_file");
  const std::string& path = scratch.path();
  // Creates a file of zero bytes at the journal's path.
  std::ofstream(path).close();
  EXPECT_EQ(OpenRefusal(path),
            "交易日志不可信, 拒绝启动: " + path + " 是空文件 (0 字节), 不是交易日志");
  // The refused file is left at zero bytes, not turned into a journal.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // With the file gone, the constructor creates a new journal instead of refusing.
  scratch.Remove();
  TradeJournal journal(path);
  std::map<std::string, remote::RecordBatch> batches;
  batches[kAccount].securities_orders.push_back(StoredOrder("S1"));
  journal.Commit(batches);
  // The -wal file exists once the commit has run. Both files must carry exactly owner read and
  // write, with no group or other bits.
  for (const char* suffix : {"", "-wal"}) {
    EXPECT_EQ(std::filesystem::status(path + suffix).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << suffix;
  }
}

// The ids a run makes carry its boot ("b<boot>-<n>"): a boots table that
// lost its rows, or all of itself, still numbers the next run after every
// boot whose ids the records hold.
TEST(TradeJournalTest, BootsGoOnAfterEveryIdOfTheRecords) {
  const ScratchJournal scratch("trade_journal_boots");
  const std::string& path = scratch.path();
  struct Case {
    const char* name;
    std::string damage;
    int64_t next;
  };
  // Boots 1 to 8 are taken first, and the committed ids b4-1 and b7-2 carry boots 4 and 7. Whole
  // boots give 9. With boots rows or the table lost, the highest boot in the ids is 7, so 8 comes
  // next. A stored boot of 12 gives 13.
  const Case cases[] = {
      {"whole", "", 9},
      {"rows lost", "DELETE FROM boots;", 8},
      {"table lost", "DROP TABLE boots;", 8},
      {"numbered beyond the records", "INSERT INTO boots (boot) VALUES (12);", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch.Remove();
    {
      TradeJournal journal(path);
      // Boots taken here persist past the journal's close; the "whole" case reads 9 after
      // reopening.
      for (int boot = 1; boot <= 8; ++boot) EXPECT_EQ(journal.NextBoot(), boot);
    }
    CommitOrders(path);
    if (!c.damage.empty()) Execute(path, c.damage);
    TradeJournal journal(path);
    EXPECT_EQ(journal.NextBoot(), c.next);
    // Each call takes a new boot, one past the last.
    EXPECT_EQ(journal.NextBoot(), c.next + 1);
  }
}

}  // namespace
}  // namespace vexa::trade_server
