// Reads the JSON texts of the backtest account history: trade entries
// {"trade": {...}} and daily snapshots {"datetime": ..., "snaps": {"<account
// key>": {"account": {...}}}}. A text that does not parse yields nothing
// (default records); a member of the wrong type throws std::invalid_argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexa/base/serializer.h"
#include "vexa/records/future.h"

namespace Lumak2 {

class ProfitReportParser : public tolvo::Serializer<ProfitReportParser> {
 public:
  ProfitReportParser() = default;

  void DefineStruct(vexa::future::Trade& trade);
  void DefineStruct(vexa::future::Account& account);

  // The trade of a trade entry: a default trade when the text holds none.
  static vexa::future::Trade ReadTrade(std::string_view text);

  // The account `account_key` of a snapshot entry: all zero when the text
  // holds none. `datetime` (when given) receives the snapshot time, 0 when
  // absent.
  static vexa::future::Account ReadAccount(std::string_view text, std::string_view account_key,
                                           int64_t* datetime = nullptr);
};

}  // namespace Lumak2
