#include "vexa/trade_server/trade_journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "journal_check.h"
#include "sqlite_statement.h"

namespace vexa::trade_server {
namespace {

// The kinds of records and where each lives in a batch: one table drives
// the commit, the load and the paged load.
constexpr const char* kKindNames[] = {
    "futures_account",     "futures_position", "futures_order",
    "futures_trade",       "futures_notice",   "securities_account",
    "securities_position", "securities_order", "securities_trade",
};
constexpr size_t kKinds = std::size(kKindNames);

template <typename Batch, typename F>
void ForEachKind(Batch& b, F&& f) {
  f(kKindNames[0], b.futures_accounts);
  f(kKindNames[1], b.futures_positions);
  f(kKindNames[2], b.futures_orders);
  f(kKindNames[3], b.futures_trades);
  f(kKindNames[4], b.futures_notices);
  f(kKindNames[5], b.securities_accounts);
  f(kKindNames[6], b.securities_positions);
  f(kKindNames[7], b.securities_orders);
  f(kKindNames[8], b.securities_trades);
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS records ("
    " account TEXT NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL, body TEXT NOT NULL,"
    " seq INTEGER NOT NULL, PRIMARY KEY (account, kind, key));"
    "CREATE TABLE IF NOT EXISTS boots (boot INTEGER PRIMARY KEY AUTOINCREMENT, started TEXT);"
    // Every upsert numbers its record after the highest seq: without the
    // index that is a scan of the whole table per record.
    "CREATE INDEX IF NOT EXISTS records_by_seq ON records (seq);"
    // A paged read goes through one kind of one account in seq order:
    // without the index every page sorts the whole kind again.
    "CREATE INDEX IF NOT EXISTS records_by_account_seq ON records (account, kind, seq);";

}  // namespace

TradeJournal::TradeJournal(const std::string& path) {
  const JournalFile file = PrepareJournalFile(path);
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open trade journal " + path + ": " + reason);
  }
  sqlite3_busy_timeout(db_, 5000);
  Exec("PRAGMA journal_mode=WAL;");
  // FULL: every commit reaches the disk before Commit returns.
  Exec("PRAGMA synchronous=FULL;");
  try {
    // A journal that held records and lost their table would start every
    // account afresh: refused before the schema makes the table anew.
    if (file == JournalFile::kExisting) CheckRecordsTable(db_, path);
    Exec(kSchema);
    CheckJournal(db_, kKindNames);
    highest_boot_used_ = HighestBootInRecords(db_);
    CheckNextBoot(std::max(LastBoot(), highest_boot_used_) + 1);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

TradeJournal::~TradeJournal() {
  sqlite3_close(db_);
}

void TradeJournal::Exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error("trade journal: " + reason);
  }
}

void TradeJournal::Commit(const std::map<std::string, remote::RecordBatch>& batches) {
  bool empty = true;
  for (const auto& [account, batch] : batches) empty = empty && batch.Empty();
  if (empty) return;
  try {
    Exec("BEGIN IMMEDIATE;");
    // seq keeps the order in which records first arrived (trades, notices).
    Statement upsert(db_,
                     "INSERT INTO records (account, kind, key, body, seq) VALUES (?1, ?2, ?3, ?4,"
                     " (SELECT IFNULL(MAX(seq), 0) + 1 FROM records))"
                     " ON CONFLICT (account, kind, key) DO UPDATE SET body = excluded.body;");
    for (const auto& [account, batch] : batches) {
      ForEachKind(batch, [&](const char* kind, const auto& list) {
        for (const auto& record : list) {
          upsert.Bind(1, account);
          upsert.Bind(2, kind);
          upsert.Bind(3, record.GetKey());
          upsert.Bind(4, remote::EncodeRecord(record));
          upsert.Step();
          upsert.Reset();
        }
      });
    }
    Exec("COMMIT;");
  } catch (const std::exception&) {
    // SQLite's reason, before the rollback replaces it.
    const std::string reason = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    throw JournalWriteError(reason);
  }
}

remote::RecordBatch TradeJournal::Load(const std::string& account) const {
  remote::RecordBatch batch;
  Statement select(db_,
                   "SELECT body, key FROM records WHERE account = ?1 AND kind = ?2 ORDER BY seq;");
  ForEachKind(batch, [&](const char* kind, auto& list) {
    select.Bind(1, account);
    select.Bind(2, kind);
    size_t skipped = 0;
    while (select.Step()) {
      typename std::remove_reference_t<decltype(list)>::value_type record;
      if (remote::DecodeStoredRecord(select.Column(0), select.Column(1), &record)) {
        list.push_back(std::move(record));
      } else {
        ++skipped;
      }
    }
    select.Reset();
    ReportSkipped(account, kind, skipped);
  });
  return batch;
}

TradeJournal::Cursor TradeJournal::Begin() const {
  Statement last(db_, "SELECT IFNULL(MAX(seq), 0) FROM records;");
  Cursor cursor;
  if (!last.Step()) return cursor;
  if (const auto seq = last.Integer(0)) {
    cursor.until_seq = *seq;
  } else {
    // Not a journal the start's check passed (changed since): nothing is
    // read of it, and the read says so.
    cursor.done = true;
    cursor.unreadable = 1;
  }
  return cursor;
}

remote::RecordBatch TradeJournal::LoadPage(const std::string& account, Cursor& cursor,
                                           size_t max_bytes, size_t* read) const {
  remote::RecordBatch batch;
  Statement select(db_,
                   "SELECT seq, body, key FROM records WHERE account = ?1 AND kind = ?2"
                   " AND seq > ?3 AND seq <= ?4 ORDER BY seq;");
  size_t bytes = 0;
  size_t kind = 0;
  ForEachKind(batch, [&](const char* name, auto& list) {
    const size_t this_kind = kind++;
    if (cursor.done || this_kind < cursor.kind || bytes >= max_bytes) return;
    if (this_kind > cursor.kind) {
      cursor.kind = this_kind;
      cursor.after_seq = std::numeric_limits<int64_t>::min();
      cursor.skipped = 0;
    }
    select.Bind(1, account);
    select.Bind(2, name);
    select.Bind(3, cursor.after_seq);
    select.Bind(4, cursor.until_seq);
    bool more = false;
    while (bytes < max_bytes && (more = select.Step())) {
      const std::string body = select.Column(1);
      bytes += body.size();
      const auto seq = select.Integer(0);
      if (!seq) {
        // Changed since the start's check: the read cannot go on in order.
        ++cursor.unreadable;
        cursor.done = true;
        return;
      }
      cursor.after_seq = *seq;
      typename std::remove_reference_t<decltype(list)>::value_type record;
      if (remote::DecodeStoredRecord(body, select.Column(2), &record)) {
        list.push_back(std::move(record));
      } else {
        ++cursor.skipped;
        ++cursor.unreadable;
      }
    }
    // The page is full: whether rows of this kind are left shows next time.
    if (bytes >= max_bytes && more) return;
    select.Reset();
    ReportSkipped(account, name, cursor.skipped);
    cursor.skipped = 0;
    if (this_kind + 1 == kKinds) cursor.done = true;
  });
  if (read) *read += bytes;
  return batch;
}

void TradeJournal::ReportSkipped(const std::string& account, const char* kind,
                                 size_t skipped) const {
  if (skipped == 0 || !log_) return;
  log_("skipped " + std::to_string(skipped) + " unreadable " + kind + " records of " + account);
}

int64_t TradeJournal::NextBoot() {
  // After every boot of the table and every boot whose ids the records hold:
  // a table that lost rows cannot number this run as an earlier one.
  const int64_t boot = std::max(LastBoot(), highest_boot_used_) + 1;
  Statement insert(db_, "INSERT INTO boots (boot, started) VALUES (?1, datetime('now'));");
  insert.Bind(1, boot);
  try {
    insert.Step();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("trade journal: ") + e.what());
  }
  highest_boot_used_ = boot;
  return boot;
}

int64_t TradeJournal::LastBoot() const {
  Statement last(db_, "SELECT IFNULL(MAX(boot), 0) FROM boots;");
  return last.Step() ? last.Integer(0).value_or(0) : 0;
}

std::vector<std::string> TradeJournal::Accounts() const {
  std::vector<std::string> accounts;
  Statement select(db_, "SELECT DISTINCT account FROM records ORDER BY account;");
  while (select.Step()) accounts.push_back(select.Column(0));
  return accounts;
}

}  // namespace vexa::trade_server
