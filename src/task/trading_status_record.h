// The trading status of one watched symbol. The trading-status worker keeps
// one record per symbol, updates it in place on the Python thread and shares
// it with every Python `TradingStatus` object of the symbol.
#pragma once

#include <string>

struct TradingStatus {
  std::string symbol;  // as passed to get_trading_status: "SHFE.cu2201"
  // Empty until the first status arrives, then "AUCTIONORDERING",
  // "CONTINOUS" or "NOTRADING".
  std::string trade_status;
};
