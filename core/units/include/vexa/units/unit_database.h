// The trading-unit database: a SQLite file that keeps, per account, which
// unit each order belongs to, the trades of every unit, the orders of
// deleted units and the settlement prices the units' history lots were held
// at, so that the per-unit books and their deletions survive a restart.
//
// A trade is known by what makes it unique at its counter: the account, its
// order, its trade id and its time. A counter numbers its orders and trades
// again on a new trading day or a new journal, so the ids alone repeat.
//
// An account is its broker and user name together: the rows of an account
// that has a broker are stored under "<broker>\x1f<user>", so one user name
// at two brokers keeps two books. The rows' user_key outside this class is
// the engine's account key; rows of the same user at another broker are not
// read. Rows an earlier version stored under the user name alone belong to
// the first broker that opens the file with that user name.
//
// Several processes may write the file at once (every strategy of one
// Python shares it): the file is in WAL mode and a writer waits its turn
// (up to kBusyTimeoutMs) instead of failing with "database is locked".
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace vexa::units {

struct UnitOrderRow {
  std::string user_key;
  std::string order_id;
  int32_t unit_id = 0;
};

struct UnitTradeRow {
  std::string user_key;
  std::string trade_id;
  std::string order_id;
  int32_t unit_id = 0;
  std::string exchange_id;
  std::string instrument_id;
  int32_t direction = 0;  // future::Direction
  int32_t offset = 0;     // future::Offset
  int32_t volume = 0;
  double price = 0;
  double commission = 0;
  int64_t trade_time = 0;  // ns
  // The trading day the trade belongs to (days since 1970-01-01); 0 in rows
  // of files written before it was kept: the local day of its time then.
  int32_t trading_day = 0;
};

// The price a day's history lots of an instrument are held at: the
// settlement of the trading day before `trading_day`.
struct UnitSettlementRow {
  std::string exchange_id;
  std::string instrument_id;
  int32_t trading_day = 0;
  double settlement = 0;
};

// An order of a deleted unit. Its insert time tells it from a later order
// that a counter numbering its orders again gives the same id (0: not known,
// then every order of the id is the dropped one).
struct DroppedOrder {
  std::string user_key;
  std::string order_id;
  int64_t insert_time = 0;  // ns
  auto operator<=>(const DroppedOrder&) const = default;
};

class UnitDatabase {
 public:
  static constexpr int kBusyTimeoutMs = 60'000;

  // Opens (creating when absent) the file at `path` and its tables; throws
  // std::runtime_error naming the file when SQLite refuses. `brokers`: the
  // broker id of each account key that has one.
  explicit UnitDatabase(const std::string& path, std::map<std::string, std::string> brokers = {});
  ~UnitDatabase();
  UnitDatabase(const UnitDatabase&) = delete;
  UnitDatabase& operator=(const UnitDatabase&) = delete;

  // The unit of an order id is the latest an order record named: a counter
  // that numbers its orders again gives an old id to a new order.
  void AddOrder(const UnitOrderRow& row);
  // Keeps the first row of a trade: a trade never changes.
  void AddTrade(const UnitTradeRow& row);
  // Gives a row stored without its time (trade_time 0) the time and trading
  // day the counter now reports for it.
  void SetTradeTime(const UnitTradeRow& row);
  // Keeps the first settlement of an instrument and day.
  void AddSettlement(const UnitSettlementRow& row);
  std::vector<UnitSettlementRow> Settlements() const;

  std::vector<UnitOrderRow> Orders() const;
  // In the order the trades happened (BookedBefore), whatever order they were
  // stored in.
  std::vector<UnitTradeRow> Trades() const;
  // The orders of deleted units: their records, when the counter reports
  // them again, belong to no unit.
  std::vector<DroppedOrder> DroppedOrders() const;

  // Deletes the rows of unit `unit` of the account (unit 0: of every unit)
  // and remembers the unit's orders as dropped, with the insert times
  // `known` gives of them, in one transaction.
  void DeleteUnit(const std::string& user_key, int32_t unit,
                  const std::vector<DroppedOrder>& known = {});

 private:
  void Execute(const char* sql) const;
  // Adds an integer column (default 0) to a table of a file written before
  // the column existed.
  void AddColumn(const char* table, const char* column);
  // Moves the trades of a file that knew a trade by account and trade id
  // alone into the table that knows it by what makes it unique, every row
  // kept.
  void MigrateTradeKey();
  // Files the rows stored under the user name alone under the broker's key.
  void ClaimUnbrokeredRows();
  // The key an account's rows are stored under.
  std::string StoredKey(const std::string& user_key) const;
  // The account key of a stored key; nullopt for an account of a broker
  // this file was not opened with.
  std::optional<std::string> AccountKey(const std::string& stored) const;

  std::string path_;
  // Account key -> stored key, and back, of the accounts with a broker.
  std::map<std::string, std::string> stored_keys_;
  std::map<std::string, std::string> account_keys_;
  sqlite3* db_ = nullptr;
};

}  // namespace vexa::units
