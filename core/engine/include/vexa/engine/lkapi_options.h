// Options from which the engine and its services are built.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexa::md {

class BackTestService;

// One market-data address: where to connect and which services it offers
// ("md", "ins", "stock", "backtest").
struct MdAddress {
  std::string url;
  std::string host;
  std::vector<std::string> services;
};

}  // namespace vexa::md

namespace vexa {

struct LkApiOptions {
  // Switches of the engine's services; the module sets all four.
  uint8_t enable_market_data = 1;
  uint8_t enable_trade = 1;
  uint8_t enable_trading_units = 1;
  uint8_t enable_account_history = 1;

  // Folder for the engine's own log files; empty: no log files.
  std::string log_folder;
  // Configuration folder (identity store and other local state).
  std::string config_folder;
  // Folder of the package data (instrument catalogue), from LUMAK2_RUN_PATH.
  std::string run_path;
  // Access token of the signed-in user; never logged.
  std::string access_token;
  // Where a session takes the token each time it logs in, first or again:
  // the identity client's token valid at that moment (a token lives 24
  // hours; a strategy runs longer). Unset: access_token. Called on the
  // engine's thread.
  std::function<std::string()> access_token_source;
  // Name of the client application, e.g. "lumak2-2.3.3".
  std::string client_app_id;
  // Set in backtest mode: the service that owns the simulated clock.
  std::shared_ptr<md::BackTestService> backtest_service;
  // The simulated exchange lists the contracts listed up to this time
  // (epoch nanoseconds; 0: a live run's, a year past its start). A backtest
  // sets the end of its period, so that contracts listed during the replay
  // trade in it.
  int64_t listed_until = 0;
  // Remote market-data addresses; empty: the embedded simulated exchange.
  std::vector<md::MdAddress> md_addresses;
  // SQLite file of the trading-unit service.
  std::string trading_unit_db_path;
  // The broker id of each account key that has one: the unit books are kept
  // per broker and user name.
  std::map<std::string, std::string> trading_unit_brokers;
};

// The folder of the package data: `run_path`, else LUMAK2_RUN_PATH; empty
// when neither is set.
std::string RunPathOf(const LkApiOptions& options);

}  // namespace vexa
