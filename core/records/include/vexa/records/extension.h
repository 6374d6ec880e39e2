// Records of the data monitor, which follows the orders, trades, positions
// and profits of one strategy.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/records/future.h"
#include "vexa/records/node_link.h"

namespace vexa::extension {

// The strategy's counters, with the store nodes of its orders and trades
// that changed since the monitor's previous record: a record carries what
// changed, not every order of the run.
struct MonitorData {
  std::vector<NodeLink<future::Order>> changed_orders;  // in the order they changed
  std::vector<NodeLink<future::Trade>> changed_trades;  // in the order they changed
  std::set<std::string> instruments;                    // symbols ordered
  int32_t order_count = 0;
  int32_t trade_count = 0;
  int32_t order_volume_all = 0;
  int32_t trade_volume = 0;
  int32_t position_volume_long = 0;
  int32_t position_volume_short = 0;
  int32_t order_volume_error = 0;
  int32_t order_volume_cancel = 0;
  int64_t last_order_datetime = 0;  // ns

  std::string GetKey() const { return "monitor"; }
};

// The strategy's volumes in one instrument of one account: the long position
// is the opened long volume less the closed long volume, the short side
// likewise.
struct PositionData {
  std::string user_key;  // the account's key
  std::string symbol;
  int32_t close_long_volume = 0;
  int32_t close_short_volume = 0;
  int32_t open_long_volume = 0;
  int32_t open_short_volume = 0;

  int32_t VolumeLong() const { return open_long_volume - close_long_volume; }
  int32_t VolumeShort() const { return open_short_volume - close_short_volume; }
  // "<account key>|<symbol>"
  static std::string MakeKey(std::string_view account_key, std::string_view symbol) {
    return JoinKey(account_key, symbol);
  }
  std::string GetKey() const { return MakeKey(user_key, symbol); }
};

// The float profit of the open lots of PositionData's instrument and account.
struct PositionProfitData {
  std::string user_key;
  std::string symbol;
  double profit_long = 0;
  double profit_short = 0;

  std::string GetKey() const { return PositionData::MakeKey(user_key, symbol); }
};

// The strategy's summed profit in two parts.
struct SumProfitData {
  double float_profit = 0;
  double close_profit = 0;

  std::string GetKey() const { return "sum_profit"; }
};

}  // namespace vexa::extension
