#include "vexa/trade_server/trade_journal.h"

#include <sqlite3.h>

#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vexa::trade_server {
namespace {

// One statement, finalized when it leaves scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return false;
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string Column(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)))
                : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The kinds of records and where each lives in a batch: one table drives
// the commit, the load and the paged load.
template <typename Batch, typename F>
void ForEachKind(Batch& b, F&& f) {
  f("futures_account", b.futures_accounts);
  f("futures_position", b.futures_positions);
  f("futures_order", b.futures_orders);
  f("futures_trade", b.futures_trades);
  f("futures_notice", b.futures_notices);
  f("securities_account", b.securities_accounts);
  f("securities_position", b.securities_positions);
  f("securities_order", b.securities_orders);
  f("securities_trade", b.securities_trades);
}
constexpr size_t kKinds = 9;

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
  Exec(kSchema);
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
  Statement select(db_, "SELECT body FROM records WHERE account = ?1 AND kind = ?2 ORDER BY seq;");
  ForEachKind(batch, [&](const char* kind, auto& list) {
    select.Bind(1, account);
    select.Bind(2, kind);
    size_t skipped = 0;
    while (select.Step()) {
      typename std::remove_reference_t<decltype(list)>::value_type record;
      if (remote::DecodeRecord(select.Column(0), &record)) {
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
  if (last.Step()) cursor.until_seq = std::stoll(last.Column(0));
  return cursor;
}

remote::RecordBatch TradeJournal::LoadPage(const std::string& account, Cursor& cursor,
                                           size_t max_bytes, size_t* read) const {
  remote::RecordBatch batch;
  Statement select(db_,
                   "SELECT seq, body FROM records WHERE account = ?1 AND kind = ?2"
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
      cursor.after_seq = std::stoll(select.Column(0));
      typename std::remove_reference_t<decltype(list)>::value_type record;
      if (remote::DecodeRecord(body, &record)) {
        list.push_back(std::move(record));
      } else {
        ++cursor.skipped;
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
  Exec("INSERT INTO boots (started) VALUES (datetime('now'));");
  return sqlite3_last_insert_rowid(db_);
}

std::vector<std::string> TradeJournal::Accounts() const {
  std::vector<std::string> accounts;
  Statement select(db_, "SELECT DISTINCT account FROM records ORDER BY account;");
  while (select.Step()) accounts.push_back(select.Column(0));
  return accounts;
}

}  // namespace vexa::trade_server
