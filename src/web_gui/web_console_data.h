// The web console's record: the strategy's counters and its order, trade and
// position rows, and its JSON document.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "vexa/base/rapidjson.h"
#include "vexa/records/future.h"

namespace Lumak2::web {

enum class StrategyStatus : int32_t { kInvalid = 0, kRunning = 1, kPaused = 2 };

struct WebConsoleStrategy {
  StrategyStatus status = StrategyStatus::kInvalid;
  double total_profit = 0;
  int32_t order_count = 0;
  int32_t trade_count = 0;
  int32_t order_volume_all = 0;
  int32_t order_volume_cancel = 0;
  int32_t order_volume_error = 0;
  int32_t trade_volume = 0;
  int32_t position_volume_long = 0;
  int32_t position_volume_short = 0;
  int64_t last_order_datetime = 0;        // ns
  int64_t last_wait_update_datetime = 0;  // ns
  int32_t order_ins_count = 0;
};

// An order row: the order's record as the monitor last saw it (its columns
// are the order table's console keys), between the account name and the
// instrument's price decimals. A row without a record shows an empty order.
struct WebConsoleOrder {
  std::string account_name;
  std::shared_ptr<const vexa::future::Order> order;
  int32_t price_decs = 0;
};

// A trade row, as an order row.
struct WebConsoleTrade {
  std::string account_name;
  std::shared_ptr<const vexa::future::Trade> trade;
  int32_t price_decs = 0;
};

struct WebConsolePosition {
  std::string account_name;
  std::string instrument_id;
  std::string exchange_id;
  int32_t volume_long = 0;
  int32_t volume_short = 0;
  double profit_long = 0;
  double profit_short = 0;
  int32_t price_decs = 0;
};

// Rows are only added or overwritten, never removed.
struct WebConsoleData {
  WebConsoleStrategy strategy;
  std::map<std::string, WebConsoleOrder> orders;        // "<account key>|<order id>"
  std::map<std::string, WebConsoleTrade> trades;        // "<account key>|<exchange>|<trade id>"
  std::map<std::string, WebConsolePosition> positions;  // "<account key>|<symbol>"
};

// Replaces `document` by the console document: "strategy" always, the
// position rows only when there is one. Doubles are written as they are. The
// order and trade rows travel apart, each as its ConsoleRowText.
void WriteConsoleDocument(const WebConsoleData& data, rapidjson::Document& document);

// The JSON text of one row as a diff carries it.
std::string ConsoleRowText(const WebConsoleOrder& row);
std::string ConsoleRowText(const WebConsoleTrade& row);

}  // namespace Lumak2::web
