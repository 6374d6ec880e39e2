// The end-of-backtest report of one account. Everything happens in the
// constructor: it reads the account's trades and daily snapshots from the
// account history, prints the trade log and the daily account log, matches
// closing against opening trades first in, first out, completes the
// statistics record and prints its summary line. Only the record lives on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/profit_report.h"
#include "vexa/history/account_his_service.h"
#include "vexa/records/future.h"

namespace vexa {
class LkApi;
}

namespace Lumak2 {

// Where a report reads from and prints to.
struct ReportSources {
  vexa::history::AccountHisService* history = nullptr;
  // The contract multiplier of a symbol.
  std::function<double(const std::string& symbol)> volume_multiple;
  // Prints one line.
  std::function<void(const std::string& line)> print;
};

class BacktestReport {
 public:
  // Reads the engine's account history and store; prints through Python's
  // print unless `quiet`. Needs the interpreter lock.
  BacktestReport(std::shared_ptr<vexa::LkApi> api, bool quiet,
                 std::shared_ptr<ProfitReport> report);
  BacktestReport(ReportSources sources, bool quiet, std::shared_ptr<ProfitReport> report);
  ~BacktestReport();

  // Reads the trades and account snapshots, fills the statistics record and
  // prints the report.
  void ReportCalculate();

 private:
  void GetTradesRecord();
  void GetAccountRecords();
  void CulProfitLoss();
  // Whether lines reach a printer: a quiet report formats none of them.
  bool Printing() const;
  void Print(const std::string& line) const;

  std::shared_ptr<vexa::LkApi> api;
  std::string account_key;
  bool quiet;
  vexa::history::AccountHisService* his_service;
  ReportSources sources;
  std::vector<vexa::future::Trade> open_trades;
  std::vector<vexa::future::Trade> close_trades;
  // The trading day of each trade of the two lists: the number of daily
  // settlements the history holds before it.
  std::vector<int32_t> open_trade_days;
  std::vector<int32_t> close_trade_days;
  std::vector<double> daily_returns;
  std::shared_ptr<ProfitReport> report;
};

}  // namespace Lumak2
