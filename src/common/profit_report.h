// The end-of-backtest statistics of one account. A local simulated account
// holds an empty record (numbers 0, texts empty, not finished) until the
// backtest's end replaces it. The API run loop fills the head of the record,
// the report builder the sums, and GeneratorReport the derived figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Lumak2 {

struct ProfitReport {
  std::string account_key;
  std::string start_date;
  std::string end_date;
  double start_balance = 0.0;
  double current_balance = 0.0;
  double commission = 0.0;
  int32_t open_times = 0;
  int32_t close_times = 0;
  bool finished = false;
  double annual_yield = 0.0;
  double balance = 0.0;
  double init_balance = 0.0;
  double loss_value = 0.0;
  double loss_volumes = 0.0;
  double max_drawdown = 0.0;
  double profit_loss_ratio = 0.0;
  double profit_value = 0.0;
  double profit_volumes = 0.0;
  float ror = 0.0f;
  float sharpe_ratio = 0.0f;
  float winning_rate = 0.0f;
  std::string lumak_punchline;

  // Computes winning_rate, profit_loss_ratio, ror, lumak_punchline,
  // annual_yield and sharpe_ratio from the sums, the balances and the daily
  // returns (one per counted daily snapshot, in order), and sets finished.
  ProfitReport& GeneratorReport(std::vector<double> daily_returns);

  // The comment line for a return over the period.
  std::string GetPunchLines(double ror) const;

  // "胜率:...%, 盈亏额比例:..., 收益率:...%, 年化收益率:...%, 最大回撤:...%, 年化夏普率:..."
  std::string ToString() const;
};

}  // namespace Lumak2
