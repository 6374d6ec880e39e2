// The web console's record: the strategy's counters and its order, trade and
// position rows, and its JSON document.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vexa/base/rapidjson.h"
#include "vexa/records/enums.h"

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

struct WebConsoleOrder {
  std::string account_name;
  std::string instrument_id;
  std::string exchange_id;
  std::string order_id;
  vexa::future::Direction direction = vexa::future::Direction::kInvalid;
  vexa::future::Offset offset = vexa::future::Offset::kInvalid;
  vexa::future::OrderStatus status = vexa::future::OrderStatus::kInvalid;
  double limit_price = 0;
  double trade_price = 0;
  int32_t volume_orign = 0;
  int32_t volume_left = 0;
  int64_t insert_datetime = 0;  // ns
  std::string last_msg;
  std::string exchange_order_id;
  int32_t price_decs = 0;
};

struct WebConsoleTrade {
  std::string account_name;
  std::string instrument_id;
  std::string exchange_id;
  std::string order_id;
  vexa::future::Direction direction = vexa::future::Direction::kInvalid;
  vexa::future::Offset offset = vexa::future::Offset::kInvalid;
  int32_t volume = 0;
  double price = 0;
  int64_t trade_datetime = 0;  // ns
  std::string exchange_trade_id;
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
  std::map<std::string, WebConsolePosition> positions;  // by symbol
};

// Replaces `document` by the console document: "strategy" always, each row
// map only when it holds a row. Doubles are written as they are.
void WriteConsoleDocument(const WebConsoleData& data, rapidjson::Document& document);

}  // namespace Lumak2::web
