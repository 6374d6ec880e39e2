// An account's default trading unit and the location of the trading-unit
// database. A trading unit (1 to 99) is an independent sub-book of one
// trading account; the core engine owns the database file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Lumak2 {

// The value of an unset trading unit: the account works without units.
constexpr int ktrading_unit_unset = 0;

class TradingUnit {
 public:
  static constexpr int kMinUnit = 1;
  static constexpr int kMaxUnit = 99;

  TradingUnit() = default;

  // Makes `unit` the default unit and prepares the folder ".lumak2/data" in
  // the folder of the interpreter the process runs ("/proc/self/exe"; for a
  // venv that is the base Python the venv was made from, so its venvs share
  // one database) for the database "trade_unit.db". Raises
  // std::invalid_argument for a unit outside 1 to 99 and std::runtime_error
  // naming the folder when it cannot be created or written to; either way
  // nothing changes.
  void EnableTradingUnit(int unit);

  // The same with the data folder under `base` in place of the
  // interpreter's folder (an empty `base` is the working directory).
  void EnableTradingUnitIn(int unit, const std::filesystem::path& base);

  int GetDefaultUnitID() const { return default_unit_id_; }
  bool IsEnable() const { return default_unit_id_ != ktrading_unit_unset; }
  std::string GetTradeUnitPath() const { return trade_unit_path_; }

 private:
  int32_t default_unit_id_ = ktrading_unit_unset;
  std::string trade_unit_path_;
};

}  // namespace Lumak2
