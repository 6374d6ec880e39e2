/*
 * Reads the account snapshots newer than the last one kept from the engine's account history,
 * turns each into this key's account, and appends it under the end of its trading day on the
 * backtest clock, so each call resumes where the previous one stopped.
 */
#include "api/gui_daily_history.h"

#include <memory>

#include "backtest/profit_report_parser.h"
#include "vexa/backtest/backtest_service.h"
#include "vexa/base/civil_date.h"
#include "vexa/history/account_his_service.h"

namespace Lumak2 {

void GuiDailyHistory::Update(const vexa::history::AccountHisService& history,
                             const vexa::md::BackTestService& clock) {
  // The range starts one past the last stamp kept, so a snapshot already appended is not listed
  // again.
  for (const auto& entry :
       history.ListRecords(last_stamp_ + 1, std::numeric_limits<int64_t>::max())) {
    if (entry.type != vexa::history::kHisAccountSnapshot) continue;
    int64_t trading_day = 0;
    auto account = std::make_shared<vexa::future::Account>(
        ProfitReportParser::ReadAccount(entry.content, account_key_, &trading_day));
    // Only snapshot records move the stamp, so skipped records of other types may be listed again
    // by the next call.
    last_stamp_ = entry.stamp;
    days_.push_back({clock.EndOfTradingDay(vexa::LocalDayOf(trading_day)), std::move(account)});
  }
}

}  // namespace Lumak2
