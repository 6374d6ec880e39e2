// The backtest steps of the API object: accepting a backtest period at
// set-up, and in the run loop moving the backtest clock from one trading day
// to the next and ending the backtest with the reports.
#include <memory>
#include <stdexcept>

#include "account/lk_base_account.h"
#include "account/lk_sim.h"
#include "account/store_access.h"
#include "api/api_impl.h"
#include "backtest/backtest.h"
#include "backtest/backtest_report.h"
#include "common/common.h"
#include "common/profit_report.h"
#include "vexa/backtest/backtest_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/future.h"
#include "web_gui/web_gui.h"

namespace Lumak2 {
namespace {

// The balance the account record of the store shows now; the initial balance
// when the store holds no record of the account.
double CurrentBalance(vexa::LkApi& engine, const LkBaseAccount& account) {
  const std::string key = vexa::future::Account::MakeKey(account.GetAccountKey(), 0, "CNY");
  auto node = FindNode<vexa::future::Account>(*engine.GetDataStore(), key);
  if (!node || !node->latest) return account.GetInitBalance();
  return node->latest->balance;
}

}  // namespace

void LkPythonApi::SetupBackTest(const BacktestArg& backtest_arg) {
  const BackTest* period = backtest_arg();
  if (period == nullptr) return;
  // Every account is checked before any is switched to backtest mode.
  for (const auto& [key, account] : accounts) {
    if (account->GetAccountType() != AccountType::kLocalSimulator) {
      throw std::invalid_argument("回测时, 账户类型必须为 LkSim.");
    }
  }
  for (const auto& [key, account] : accounts) account->EnableBacktestMode();
  backtest = true;
  // Each API object replays the period on a clock of its own.
  options.backtest_service = period->CreateService();
}

void LkPythonApi::RunBacktestClock() {
  const auto& service = options.backtest_service;
  if (!service) return;
  if (service->GetStatus() == vexa::md::BackTestService::kFinished) FinishBacktest();
  SettleExhaustedDay();
}

void LkPythonApi::SettleExhaustedDay() {
  const auto& service = options.backtest_service;
  if (service && service->GetStatus() == vexa::md::BackTestService::kDayDone) {
    service->UpdateDateTime();
  }
}

void LkPythonApi::FinishBacktest() {
  PrintHeldNotices();
  const auto service = options.backtest_service;
  // Whether the user pressed Ctrl+C while an account's report was served:
  // the later accounts' reports are shown with their banner, without a wait.
  bool interrupted = false;
  for (const auto& [key, account] : accounts) {
    auto report = std::make_shared<ProfitReport>();
    report->account_key = key;
    report->start_date = GetDateStr(service->start_dt);
    report->end_date = GetDateStr(service->end_dt);
    report->start_balance = account->GetInitBalance();
    report->init_balance = account->GetInitBalance();
    report->current_balance = CurrentBalance(*engine, *account);
    BacktestReport(engine, disable_print, report).ReportCalculate();
    if (account->GetAccountType() == AccountType::kLocalSimulator) {
      if (auto sim = std::dynamic_pointer_cast<LkSim>(account)) sim->SetLumakStat(report);
    }
    if (!web_gui) continue;
    // The banner follows this account's report, which the GUI keeps; the
    // final state and the report stay served until the user presses Ctrl+C.
    web_gui->SetReport(report);
    RefreshWebGui(true);
    if (interrupted) continue;
    // The web console keeps answering meanwhile (a pause request included).
    web_gui_hooks.serve_until_interrupted([this] { RefreshWebGui(false); });
    interrupted = true;
  }
  Close();
  throw BacktestFinished("回测结束!");
}

}  // namespace Lumak2
