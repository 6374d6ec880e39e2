// What the accounts ask of the books of the trading units: whether an order
// of a unit may go to the counter, and which units hold books.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexa/commands/trade_commands.h"

namespace vexa::units {

class UnitBooks {
 public:
  virtual ~UnitBooks() = default;
  // Why `order` may not go to the counter, or empty when it may: an order
  // that closes more of its unit's position than the unit holds, less what
  // the unit's working closing orders hold. Orders without a unit always may.
  virtual std::string RefuseOrder(const future::InsertOrder& order) const = 0;
  // The units of the account that hold books, ascending.
  virtual std::vector<int32_t> Units(const std::string& account_key) const = 0;
};

}  // namespace vexa::units
