/*
 * Keeps trading-unit orders, trades, dropped orders and settlement prices in an SQLite file. The
 * constructor opens the file, creates the tables, upgrades older layouts and moves rows kept under
 * a bare account onto that account's broker key; after that the Add and Set methods write single
 * rows and the plain readers return them. Each account that has a broker is stored as broker,
 * separator, account, and StoredKey and AccountKey convert between the two forms. Statements run
 * through Query, which retries a busy database only outside a transaction. Changes of several
 * statements run inside BEGIN IMMEDIATE and roll back if any step throws.
 */
#include "vexa/units/unit_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vexa/units/trade_sequence.h"

namespace vexa::units {
namespace {

// The trades table under `name`: a trade is its account, trade id, order and
// time together.
std::string TradeTable(const char* name) {
  // MigrateTradeKey also uses this text under another name to build the replacement table.
  // trade_time and trading_day default to 0, and a trade_time of 0 is what SetTradeTime later
  // fills in.
  return std::string("CREATE TABLE IF NOT EXISTS ") + name +
         " (user_key TEXT NOT NULL, trade_id TEXT NOT NULL, order_id TEXT NOT NULL,"
         " unit_id INTEGER NOT NULL, exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL,"
         " direction INTEGER NOT NULL, offset INTEGER NOT NULL, volume INTEGER NOT NULL,"
         " price REAL NOT NULL, commission REAL NOT NULL, trade_time INTEGER NOT NULL DEFAULT 0,"
         " trading_day INTEGER NOT NULL DEFAULT 0,"
         " PRIMARY KEY (user_key, trade_id, order_id, trade_time));";
}

// It holds several statements, so it goes through Execute, whose sqlite3_exec runs them all; a
// prepared Query would run only the first. Every statement has IF NOT EXISTS, so running the text
// again after a retry changes nothing.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS unit_orders ("
    " user_key TEXT NOT NULL, order_id TEXT NOT NULL, unit_id INTEGER NOT NULL,"
    " PRIMARY KEY (user_key, order_id));"
    "CREATE TABLE IF NOT EXISTS unit_dropped_orders ("
    " user_key TEXT NOT NULL, order_id TEXT NOT NULL, insert_time INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (user_key, order_id));"
    "CREATE TABLE IF NOT EXISTS unit_settlements ("
    " exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL, trading_day INTEGER NOT NULL,"
    " settlement REAL NOT NULL, PRIMARY KEY (exchange_id, instrument_id, trading_day));";

// The tables that key rows by account.
constexpr const char* kAccountTables[] = {"unit_orders", "unit_trades", "unit_dropped_orders"};

// Joins broker and account into the stored key. Any stored key that holds it but is not in
// account_keys_ is treated by AccountKey as another broker's row and is hidden.
constexpr char kBrokerSeparator = '\x1f';

// The columns of a trade row, in the order of UnitTradeRow.
constexpr const char* kTradeColumns =
    "user_key, trade_id, order_id, unit_id, exchange_id, instrument_id, direction, offset,"
    " volume, price, commission, trade_time";

// Lets Statement finalize the prepared statement when it goes out of scope, including when a throw
// unwinds the stack.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// SQLite answers "busy" at once, without its busy handler, where waiting
// inside a transaction could not help (the switch to WAL, a connection
// recovering the log, a read snapshot another process's write made stale).
// Outside a transaction the statement is simply tried again, until the busy
// timeout has passed.
class BusyRetry {
 public:
  // The deadline is fixed here, so all retries of one call share a single kBusyTimeoutMs budget
  // rather than each getting its own.
  explicit BusyRetry(sqlite3* db)
      : db_(db),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(UnitDatabase::kBusyTimeoutMs)) {}
  bool Again(int rc) const {
    // Masks an extended result code down to its primary code, so the extended variants of busy and
    // locked also count.
    const int primary = rc & 0xff;
    // sqlite3_get_autocommit is zero inside an open transaction, where retrying a single statement
    // would break the transaction, so the error is passed back to the caller.
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || !sqlite3_get_autocommit(db_)) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline_) return false;
    // Waits 5 ms between attempts. Once the deadline has passed, it returns false and the caller
    // reports the last rc.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }

 private:
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
};

// A prepared statement with its text parameters bound in order from 1.
class Query {
 public:
  // path_ keeps a reference, so the string passed in must outlive the Query. Each caller passes
  // the member path_. A failed prepare throws with SQLite's message.
  Query(sqlite3* db, const std::string& path, const char* sql) : path_(path) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) Fail(db);
    statement_.reset(raw);
  }
  Query& Text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result of StoredKey
    // may be destroyed once the call returns.
    sqlite3_bind_text(statement_.get(), index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Query& Int(int index, int64_t value) {
    sqlite3_bind_int64(statement_.get(), index, value);
    return *this;
  }
  Query& Real(int index, double value) {
    sqlite3_bind_double(statement_.get(), index, value);
    return *this;
  }
  // Steps once; true while a row is there.
  bool Step(sqlite3* db) {
    const BusyRetry retry(db);
    int rc = sqlite3_step(statement_.get());
    // Only a statement that gave no row yet starts again.
    while (!stepped_ && retry.Again(rc)) {
      // A statement that failed must be reset before it can be stepped again.
      sqlite3_reset(statement_.get());
      rc = sqlite3_step(statement_.get());
    }
    // After the first step, a busy error partway through a result set is not retried, because
    // restarting would deliver the earlier rows again.
    stepped_ = true;
    if (rc == SQLITE_ROW) return true;
    // Any code other than ROW or DONE throws, including a constraint failure.
    if (rc != SQLITE_DONE) Fail(db);
    return false;
  }
  std::string ColumnText(int column) const {
    const auto* text = sqlite3_column_text(statement_.get(), column);
    // A NULL column reads as an empty string.
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  }
  int64_t ColumnInt64(int column) const { return sqlite3_column_int64(statement_.get(), column); }
  int32_t ColumnInt(int column) const {
    // Keeps the low 32 bits of the stored integer.
    return static_cast<int32_t>(sqlite3_column_int64(statement_.get(), column));
  }
  double ColumnReal(int column) const { return sqlite3_column_double(statement_.get(), column); }

 private:
  [[noreturn]] void Fail(sqlite3* db) const {
    throw std::runtime_error("交易单元数据库 " + path_ + " 操作失败: " + sqlite3_errmsg(db));
  }

  const std::string& path_;
  Statement statement_;
  bool stepped_ = false;
};

}  // namespace

// brokers maps account to broker. An account whose broker is empty gets no mapping, so its rows
// are stored under the bare account. For broker B and account A, both maps link A to
// B+separator+A.
UnitDatabase::UnitDatabase(const std::string& path, std::map<std::string, std::string> brokers)
    : path_(path) {
  for (const auto& [account, broker] : brokers) {
    if (broker.empty()) continue;
    const std::string stored = broker + kBrokerSeparator + account;
    stored_keys_[account] = stored;
    account_keys_[stored] = account;
  }
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    // sqlite3_open can return a handle even when it fails, so the handle is closed. A null handle
    // means allocation failed.
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("交易单元数据库 " + path + " 打开失败: " + reason);
  }
  try {
    // Before anything else touches the file: another process may hold it.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // WAL lets readers in other processes continue while this connection writes.
    Execute("PRAGMA journal_mode=WAL");
    Execute(kSchema);
    Execute(TradeTable("unit_trades").c_str());
    // Files made before these columns existed get them here, and existing rows take the value 0.
    // This must come before MigrateTradeKey, whose copy names trade_time.
    AddColumn("unit_trades", "trade_time");
    AddColumn("unit_dropped_orders", "insert_time");
    MigrateTradeKey();
    ClaimUnbrokeredRows();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

UnitDatabase::~UnitDatabase() {
  sqlite3_close(db_);
}

// On a busy error outside a transaction, the whole text is run again, and the previous error
// message is freed each time. A final failure throws with SQLite's message, or with an empty
// reason if there is none.
void UnitDatabase::Execute(const char* sql) const {
  char* message = nullptr;
  const BusyRetry retry(db_);
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  while (retry.Again(rc)) {
    sqlite3_free(message);
    message = nullptr;
    rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  }
  if (rc != SQLITE_OK) {
    const std::string reason = message ? message : "";
    sqlite3_free(message);
    throw std::runtime_error("交易单元数据库 " + path_ + " 操作失败: " + reason);
  }
}

void UnitDatabase::AddColumn(const char* table, const char* column) {
  Query columns(db_, path_, "SELECT name FROM pragma_table_info(?)");
  columns.Text(1, table);
  while (columns.Step(db_)) {
    if (columns.ColumnText(0) == column) return;
  }
  const std::string sql =
      std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " INTEGER NOT NULL DEFAULT 0";
  Execute(sql.c_str());
}

void UnitDatabase::MigrateTradeKey() {
  std::vector<std::string> key;
  Query columns(db_, path_, "SELECT name FROM pragma_table_info('unit_trades') WHERE pk > 0");
  while (columns.Step(db_)) key.push_back(columns.ColumnText(0));
  // A table made by TradeTable already has the four key columns, so only an older layout is
  // rebuilt. trading_day is not in kTradeColumns, so copied rows take its default of 0.
  if (key.size() == 4) return;
  const std::string copy = std::string("INSERT INTO unit_trades_keyed (") + kTradeColumns +
                           ") SELECT " + kTradeColumns + " FROM unit_trades";
  // IMMEDIATE takes the write lock first. Creating, copying, dropping and renaming then succeed or
  // roll back together, which also removes the half-built copy.
  Execute("BEGIN IMMEDIATE");
  try {
    Execute(TradeTable("unit_trades_keyed").c_str());
    Execute(copy.c_str());
    Execute("DROP TABLE unit_trades");
    Execute("ALTER TABLE unit_trades_keyed RENAME TO unit_trades");
  } catch (...) {
    Execute("ROLLBACK");
    throw;
  }
  Execute("COMMIT");
}

// Moves each brokered account's rows from the bare account key onto its stored key, in every
// account table and in one transaction. Example: with broker B for account A, unit_orders holds
// (A, 7) and (B+sep+A, 7). The UPDATE skips (A, 7) because it would collide, and the DELETE then
// removes it.
void UnitDatabase::ClaimUnbrokeredRows() {
  if (stored_keys_.empty()) return;
  Execute("BEGIN IMMEDIATE");
  try {
    for (const auto& [account, stored] : stored_keys_) {
      for (const char* table : kAccountTables) {
        // An order or trade the file holds under both keys stays the
        // broker's: OR IGNORE keeps that row and drops the older one.
        const std::string claim =
            std::string("UPDATE OR IGNORE ") + table + " SET user_key = ? WHERE user_key = ?";
        Query(db_, path_, claim.c_str()).Text(1, stored).Text(2, account).Step(db_);
        const std::string rest = std::string("DELETE FROM ") + table + " WHERE user_key = ?";
        Query(db_, path_, rest.c_str()).Text(1, account).Step(db_);
      }
    }
  } catch (...) {
    Execute("ROLLBACK");
    throw;
  }
  Execute("COMMIT");
}

std::string UnitDatabase::StoredKey(const std::string& user_key) const {
  auto it = stored_keys_.find(user_key);
  // An account with no broker is stored under its own name.
  return it == stored_keys_.end() ? user_key : it->second;
}

std::optional<std::string> UnitDatabase::AccountKey(const std::string& stored) const {
  if (auto it = account_keys_.find(stored); it != account_keys_.end()) return it->second;
  // For example, B+sep+A is returned as A when A is configured with broker B. Under any other
  // broker it gives nullopt, and the readers skip the row. A key without the separator comes back
  // unchanged.
  if (stored.find(kBrokerSeparator) != std::string::npos) return std::nullopt;
  return stored;
}

// REPLACE means a second order with the same account and order id overwrites the stored unit id.
void UnitDatabase::AddOrder(const UnitOrderRow& row) {
  Query(db_, path_,
        "INSERT OR REPLACE INTO unit_orders (user_key, order_id, unit_id) VALUES (?, ?, ?)")
      .Text(1, StoredKey(row.user_key))
      .Text(2, row.order_id)
      .Int(3, row.unit_id)
      .Step(db_);
}

// IGNORE keeps the first row for a repeated account, trade id, order id and time, and drops the
// later one.
void UnitDatabase::AddTrade(const UnitTradeRow& row) {
  Query(db_, path_,
        "INSERT OR IGNORE INTO unit_trades (user_key, trade_id, order_id, unit_id, exchange_id,"
        " instrument_id, direction, offset, volume, price, commission, trade_time, trading_day)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .Text(1, StoredKey(row.user_key))
      .Text(2, row.trade_id)
      .Text(3, row.order_id)
      .Int(4, row.unit_id)
      .Text(5, row.exchange_id)
      .Text(6, row.instrument_id)
      .Int(7, row.direction)
      .Int(8, row.offset)
      .Int(9, row.volume)
      .Real(10, row.price)
      .Real(11, row.commission)
      .Int(12, row.trade_time)
      .Int(13, row.trading_day)
      .Step(db_);
}

// Fills in the time only for rows still at 0. Since trade_time is part of the key, a row that
// already exists with the new time makes the UPDATE fail with a constraint error, and Step throws.
void UnitDatabase::SetTradeTime(const UnitTradeRow& row) {
  Query(db_, path_,
        "UPDATE unit_trades SET trade_time = ?, trading_day = ? WHERE user_key = ?"
        " AND trade_id = ? AND order_id = ? AND trade_time = 0")
      .Int(1, row.trade_time)
      .Int(2, row.trading_day)
      .Text(3, StoredKey(row.user_key))
      .Text(4, row.trade_id)
      .Text(5, row.order_id)
      .Step(db_);
}

// The first price recorded for an exchange, instrument and day is kept, and later ones are
// ignored.
void UnitDatabase::AddSettlement(const UnitSettlementRow& row) {
  Query(db_, path_,
        "INSERT OR IGNORE INTO unit_settlements (exchange_id, instrument_id, trading_day,"
        " settlement) VALUES (?, ?, ?, ?)")
      .Text(1, row.exchange_id)
      .Text(2, row.instrument_id)
      .Int(3, row.trading_day)
      .Real(4, row.settlement)
      .Step(db_);
}

std::vector<UnitSettlementRow> UnitDatabase::Settlements() const {
  std::vector<UnitSettlementRow> rows;
  Query query(db_, path_,
              "SELECT exchange_id, instrument_id, trading_day, settlement FROM unit_settlements");
  while (query.Step(db_)) {
    rows.push_back(
        {query.ColumnText(0), query.ColumnText(1), query.ColumnInt(2), query.ColumnReal(3)});
  }
  return rows;
}

std::vector<UnitOrderRow> UnitDatabase::Orders() const {
  std::vector<UnitOrderRow> rows;
  // Ordering by rowid returns rows in the order SQLite stored them, and rows of unknown brokers
  // are skipped.
  Query query(db_, path_, "SELECT user_key, order_id, unit_id FROM unit_orders ORDER BY rowid");
  while (query.Step(db_)) {
    if (auto account = AccountKey(query.ColumnText(0))) {
      rows.push_back({*account, query.ColumnText(1), query.ColumnInt(2)});
    }
  }
  return rows;
}

std::vector<UnitTradeRow> UnitDatabase::Trades() const {
  std::vector<UnitTradeRow> rows;
  Query query(db_, path_,
              "SELECT user_key, trade_id, order_id, unit_id, exchange_id, instrument_id,"
              " direction, offset, volume, price, commission, trade_time, trading_day"
              " FROM unit_trades");
  while (query.Step(db_)) {
    auto account = AccountKey(query.ColumnText(0));
    if (!account) continue;
    rows.push_back({*account, query.ColumnText(1), query.ColumnText(2), query.ColumnInt(3),
                    query.ColumnText(4), query.ColumnText(5), query.ColumnInt(6),
                    query.ColumnInt(7), query.ColumnInt(8), query.ColumnReal(9),
                    query.ColumnReal(10), query.ColumnInt64(11), query.ColumnInt(12)});
  }
  // BookedBefore sets the order. The stable sort keeps SQLite's row order among trades that it
  // ranks as equal.
  std::stable_sort(rows.begin(), rows.end(), BookedBefore);
  return rows;
}

std::vector<DroppedOrder> UnitDatabase::DroppedOrders() const {
  std::vector<DroppedOrder> rows;
  Query query(db_, path_, "SELECT user_key, order_id, insert_time FROM unit_dropped_orders");
  while (query.Step(db_)) {
    if (auto account = AccountKey(query.ColumnText(0))) {
      rows.push_back({*account, query.ColumnText(1), query.ColumnInt64(2)});
    }
  }
  return rows;
}

// A unit of 0 removes every unit of the account. The order ids of both orders and trades are
// recorded as dropped with insert_time 0 before their rows are deleted, and then the times in
// known are written. Entries of known that match no dropped row change nothing.
void UnitDatabase::DeleteUnit(const std::string& user_key, int32_t unit,
                              const std::vector<DroppedOrder>& known) {
  const std::string of_the_unit =
      std::string(" WHERE user_key = ?") + (unit == 0 ? "" : " AND unit_id = ?");
  // A row of an earlier order of the same id gives way to this one's.
  const std::string statements[] = {
      "INSERT OR REPLACE INTO unit_dropped_orders (user_key, order_id, insert_time)"
      " SELECT DISTINCT user_key, order_id, 0 FROM unit_orders" +
          of_the_unit,
      "INSERT OR REPLACE INTO unit_dropped_orders (user_key, order_id, insert_time)"
      " SELECT DISTINCT user_key, order_id, 0 FROM unit_trades" +
          of_the_unit,
      "DELETE FROM unit_orders" + of_the_unit,
      "DELETE FROM unit_trades" + of_the_unit,
  };
  const std::string stored = StoredKey(user_key);
  Execute("BEGIN IMMEDIATE");
  try {
    for (const std::string& sql : statements) {
      Query query(db_, path_, sql.c_str());
      query.Text(1, stored);
      // The second placeholder exists only when a unit is given. For unit 3, each statement ends
      // in WHERE user_key = ? AND unit_id = ?.
      if (unit != 0) query.Int(2, unit);
      query.Step(db_);
    }
    for (const DroppedOrder& order : known) {
      Query(db_, path_,
            "UPDATE unit_dropped_orders SET insert_time = ? WHERE user_key = ? AND order_id = ?")
          .Int(1, order.insert_time)
          .Text(2, StoredKey(order.user_key))
          .Text(3, order.order_id)
          .Step(db_);
    }
  } catch (...) {
    Execute("ROLLBACK");
    throw;
  }
  Execute("COMMIT");
}

}  // namespace vexa::units
