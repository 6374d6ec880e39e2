#include "common/profit_report.h"

#include <cmath>
#include <cstddef>

#include "common/report_text.h"

namespace Lumak2 {
namespace {

constexpr const char* kPunchLines[] = {
    "幸好是模拟账户，不然你就亏完啦",
    "触底反弹,与其执迷修改参数，不如改变策略思路去Lumak官网策略库进修",
    "越挫越勇，不如去Lumak量化官网策略库进修",
    "不要灰心，少侠重新来过",
    "策略看来小有所成",
    "策略看来的得心应手",
    "策略看来春风得意，堪比当代Zamoro",
    "策略看来独孤求败，小心过拟合噢",
};

// Upper bounds of the returns of lines 0 to 6; anything above the last one
// (or not a number) gets line 7.
constexpr double kReturnThresholds[] = {-1.0, -0.5, -0.2, 0.0, 0.2, 0.5, 1.0};
constexpr double kThresholdTolerance = 0.000001;

constexpr double kTradingDaysPerYear = 250.0;
constexpr double kSqrtTradingDaysPerYear = 15.811388300841896;
constexpr double kDailyRiskFreeReturn = 0.0001;

}  // namespace

ProfitReport& ProfitReport::GeneratorReport(std::vector<double> daily_returns) {
  const double pv = profit_volumes;
  const double lv = loss_volumes;
  winning_rate = pv + lv == 0.0 ? 0.0f : static_cast<float>(pv / (pv + lv));

  profit_loss_ratio = 0.0;
  if (pv != 0.0 && lv != 0.0) {
    const double average_loss = loss_value / lv;
    if (average_loss != 0.0) profit_loss_ratio = std::fabs((profit_value / pv) / average_loss);
  }

  // Without an initial balance there is no return to speak of.
  const double ratio = init_balance > 0.0 ? balance / init_balance : 1.0;
  ror = static_cast<float>(ratio - 1.0);
  lumak_punchline = GetPunchLines(static_cast<double>(ror));

  const size_t n = daily_returns.size();
  // The period's ratio compounded to a year of trading days: the real
  // quotient, so a period longer than a year scales down instead of to 0.
  annual_yield = n == 0 ? 0.0 : std::pow(ratio, kTradingDaysPerYear / static_cast<double>(n)) - 1.0;

  sharpe_ratio = 0.0f;
  if (n > 1) {
    double sum = 0.0;
    for (double r : daily_returns) sum += r;
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (double r : daily_returns) squares += (r - mean) * (r - mean);
    const double sd = std::sqrt(squares / static_cast<double>(n - 1));
    if (sd != 0.0) {
      sharpe_ratio =
          static_cast<float>(kSqrtTradingDaysPerYear * (mean - kDailyRiskFreeReturn) / sd);
    }
  }
  finished = true;
  return *this;
}

std::string ProfitReport::GetPunchLines(double r) const {
  size_t index = std::size(kReturnThresholds);
  for (size_t i = 0; i < std::size(kReturnThresholds); ++i) {
    if (r - kReturnThresholds[i] < kThresholdTolerance) {
      index = i;
      break;
    }
  }
  return kPunchLines[index];
}

std::string ProfitReport::ToString() const {
  return "胜率:" + GeneralNumber(static_cast<double>(winning_rate) * 100) +
         "%, 盈亏额比例:" + GeneralNumber(profit_loss_ratio) +
         ", 收益率:" + GeneralNumber(static_cast<double>(ror) * 100) +
         "%, 年化收益率:" + GeneralNumber(annual_yield * 100) +
         "%, 最大回撤:" + GeneralNumber(max_drawdown * 100) +
         "%, 年化夏普率:" + GeneralNumber(static_cast<double>(sharpe_ratio));
}

}  // namespace Lumak2
