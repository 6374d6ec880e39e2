// The account of the local simulator: the core library simulates exchange
// and counter inside the process. The only account a backtest can use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "account/lk_base_account.h"
#include "vexa/commands/request_id.h"

namespace Lumak2 {

// The statistics record; the backtest fills it in.
struct ProfitReport;

class LkSim : public LkBaseAccount {
 public:
  // Every simulator account opens with this balance; Login transfers the
  // difference to the initial balance.
  static constexpr double kOpeningBalance = 10'000'000.0;

  LkSim(double init_balance, const std::string& account_id);
  ~LkSim() override;

  void Login() override;
  void EnableBacktestMode() override { m_is_backtest = true; }
  std::string GetAccountName() override { return "LKSIM"; }

  double SetMargin(const std::string& symbol, double margin);
  double GetMargin(const std::string& symbol);
  // `type` is "ALL", "OPEN", "CLOSE" or "CLOSETODAY".
  double SetCommission(const std::string& symbol, double commission, const std::string& type);
  double GetCommission(const std::string& symbol, const std::string& type);
  void SubInstrumentInfo(const std::string& symbol);

  void SetLumakStat(std::shared_ptr<ProfitReport> stat) { m_lumak_stat = std::move(stat); }
  std::shared_ptr<ProfitReport> GetLumakStat() const { return m_lumak_stat; }

  using LkBaseAccount::GetOrder;
  std::shared_ptr<vexa::ContentNode<vexa::future::Order>> GetOrder(const std::string& order_id,
                                                                   int unit);
  static double GetCommissionByOffset(
      const std::shared_ptr<vexa::ContentNode<vexa::future::Rate>>& rate, const std::string& type,
      double default_value);

 private:
  std::string NextRequestId();
  std::shared_ptr<vexa::ContentNode<vexa::future::Rate>> FindRate(const std::string& symbol) const;
  // The instrument record of `symbol`, subscribed first when the store has
  // none; raises std::runtime_error when it is still absent.
  std::shared_ptr<const vexa::md::Instrument> RequireInstrument(const std::string& symbol);
  // Waits for a command whose failure the caller must hear of.
  void RunChecked(std::shared_ptr<vexa::UserCommand> command);

  vexa::RequestIdGenerator m_request_ids;
  bool m_is_backtest = false;
  std::shared_ptr<ProfitReport> m_lumak_stat;
};

}  // namespace Lumak2
