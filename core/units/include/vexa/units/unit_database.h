// The trading-unit database: a SQLite file that keeps, per account, which
// unit each order belongs to, the trades of every unit and the orders of
// deleted units, so that the per-unit books and their deletions survive a
// restart.
#pragma once

#include <compare>
#include <cstdint>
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
};

struct DroppedOrder {
  std::string user_key;
  std::string order_id;
  auto operator<=>(const DroppedOrder&) const = default;
};

class UnitDatabase {
 public:
  // Opens (creating when absent) the file at `path` and its tables; throws
  // std::runtime_error naming the file when SQLite refuses.
  explicit UnitDatabase(const std::string& path);
  ~UnitDatabase();
  UnitDatabase(const UnitDatabase&) = delete;
  UnitDatabase& operator=(const UnitDatabase&) = delete;

  // Both keep the first row of a key: an order's unit and a trade never change.
  void AddOrder(const UnitOrderRow& row);
  void AddTrade(const UnitTradeRow& row);

  std::vector<UnitOrderRow> Orders() const;
  // In the order the trades happened (BookedBefore), whatever order they were
  // stored in.
  std::vector<UnitTradeRow> Trades() const;
  // The orders of deleted units: their records, when the counter reports
  // them again, belong to no unit.
  std::vector<DroppedOrder> DroppedOrders() const;

  // Deletes the rows of unit `unit` of the account (unit 0: of every unit)
  // and remembers the unit's orders as dropped, in one transaction.
  void DeleteUnit(const std::string& user_key, int32_t unit);

 private:
  void Execute(const char* sql) const;
  // Adds the trade-time column to a file written before it existed.
  void AddTradeTimeColumn();

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace vexa::units
