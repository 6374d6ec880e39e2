// Records of the data monitor, which follows the orders, trades, positions
// and profits of one strategy.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "vexa/records/future.h"
#include "vexa/records/node_link.h"

namespace vexa::extension {

// The strategy's counters, with the store nodes of its orders and trades.
struct MonitorData {
  std::map<std::string, NodeLink<future::Order>> orders;  // by order key
  std::map<std::string, NodeLink<future::Trade>> trades;  // by trade key
  std::set<std::string> instruments;                      // symbols ordered
  int32_t order_volume_all = 0;
  int32_t trade_volume = 0;
  int32_t position_volume_long = 0;
  int32_t position_volume_short = 0;
  int32_t order_volume_error = 0;
  int32_t order_volume_cancel = 0;
  int64_t last_order_datetime = 0;  // ns

  std::string GetKey() const { return "monitor"; }
};

// The strategy's volumes in one instrument: the long position is the opened
// long volume less the closed long volume, the short side likewise.
struct PositionData {
  std::string symbol;
  int32_t close_long_volume = 0;
  int32_t close_short_volume = 0;
  int32_t open_long_volume = 0;
  int32_t open_short_volume = 0;

  int32_t VolumeLong() const { return open_long_volume - close_long_volume; }
  int32_t VolumeShort() const { return open_short_volume - close_short_volume; }
  std::string GetKey() const { return symbol; }
};

struct PositionProfitData {
  std::string symbol;
  double profit_long = 0;
  double profit_short = 0;

  std::string GetKey() const { return symbol; }
};

// The strategy's summed profit in two parts.
struct SumProfitData {
  double float_profit = 0;
  double close_profit = 0;

  std::string GetKey() const { return "sum_profit"; }
};

}  // namespace vexa::extension
