#include "backtest/backtest_report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <utility>

#include "backtest/profit_report_parser.h"
#include "common/common.h"
#include "common/report_text.h"
#include "vexa/base/time.h"
#include "vexa/market/exchange_rules.h"
#include "vexa/records/field_mapping.h"

namespace Lumak2 {
namespace {

using vexa::future::AccountHisRecord;
using vexa::future::Direction;
using vexa::future::Offset;
using vexa::future::Trade;

// Visits the entries of the whole history (from the first day of the epoch
// to the end of the century), in the order written, read in place.
void VisitHistory(const vexa::history::AccountHisService& history,
                  const std::function<void(const AccountHisRecord&)>& visit) {
  const int64_t end = vexa::StringToEpochNano("2099/12/31", nullptr, 8, 0);
  const int64_t start = vexa::StringToEpochNano("1970/01/01", nullptr, 8, 0);
  history.VisitRecords(start, end, visit);
}

// The entries of `type` of the whole history, in the order written.
std::vector<const AccountHisRecord*> EntriesOf(const vexa::history::AccountHisService& history,
                                               int type) {
  std::vector<const AccountHisRecord*> out;
  VisitHistory(history, [&](const AccountHisRecord& entry) {
    if (entry.type == type) out.push_back(&entry);
  });
  return out;
}

// Which opening trades a closing trade may take. Where the offset names the
// age of the lots (SHFE, INE), a CLOSETODAY takes the opening trades of its
// own trading day and a CLOSE those of earlier days, then of its own day
// (a closing at expiry or exercise takes both); elsewhere any of them.
enum class OpenAge : uint8_t { kAny, kSameDay, kEarlierDay };

std::span<const OpenAge> AgesClosedBy(const Trade& close) {
  static constexpr OpenAge kAny[] = {OpenAge::kAny};
  static constexpr OpenAge kSameDay[] = {OpenAge::kSameDay};
  static constexpr OpenAge kEarlierThenSameDay[] = {OpenAge::kEarlierDay, OpenAge::kSameDay};
  if (!vexa::market::RulesOf(close.exchange_id.view()).splits_close_today) return kAny;
  if (close.offset == Offset::kCloseToday) return kSameDay;
  return kEarlierThenSameDay;
}

bool OfAge(OpenAge age, int32_t open_day, int32_t close_day) {
  switch (age) {
    case OpenAge::kSameDay:
      return open_day == close_day;
    case OpenAge::kEarlierDay:
      return open_day < close_day;
    case OpenAge::kAny:
      break;
  }
  return true;
}

std::string TradeLine(const Trade& t) {
  return " INFO - 时间: " + EpochNanoToHumanTime(t.trade_date_time) + ", 合约: " + t.Symbol() +
         ", 开平:" + EnumName(g_offset_mapping, t.offset) +
         ", 方向:" + EnumName(g_direction_mapping, t.direction) +
         ", 手数:" + std::to_string(t.volume) + ", 价格:" + GeneralNumber(t.price) +
         ", 手续费:" + GeneralNumber(t.commission);
}

std::string DailyLine(int64_t datetime, const vexa::future::Account& a) {
  return " INFO - 日期: " + GetDateStr(datetime) + ", 账户权益: " + FixedNumber(a.balance) +
         ", 可用资金:" + FixedNumber(a.available) + ", 浮动盈亏:" + FixedNumber(a.float_profit) +
         ", 持仓盈亏:" + FixedNumber(a.position_profit) +
         ", 平仓盈亏:" + FixedNumber(a.close_profit) + ", 市值:" + FixedNumber(a.market_value) +
         ", 保证金:" + FixedNumber(a.margin) + ", 手续费:" + FixedNumber(a.commission) +
         ", 风险度:" + FixedNumber(a.risk_ratio);
}

}  // namespace

BacktestReport::BacktestReport(ReportSources sources_in, bool quiet_in,
                               std::shared_ptr<ProfitReport> report_in)
    : account_key(report_in->account_key),
      quiet(quiet_in),
      his_service(sources_in.history),
      sources(std::move(sources_in)),
      report(std::move(report_in)) {}

BacktestReport::~BacktestReport() = default;

bool BacktestReport::Printing() const {
  return !quiet && sources.print;
}

void BacktestReport::Print(const std::string& line) const {
  if (Printing()) sources.print(line);
}

void BacktestReport::ReportCalculate() {
  GetTradesRecord();
  GetAccountRecords();
  CulProfitLoss();
  report->GeneratorReport(daily_returns);
  if (Printing()) Print(report->ToString());
}

void BacktestReport::GetTradesRecord() {
  Print(" INFO - 模拟交易成交记录");
  if (his_service != nullptr) {
    // Each daily snapshot ends a trading day.
    int32_t day = 0;
    VisitHistory(*his_service, [&](const AccountHisRecord& entry) {
      if (entry.type == AccountHisRecord::kAccount) ++day;
      if (entry.type != AccountHisRecord::kTrade) return;
      Trade trade = entry.trade ? *entry.trade : ProfitReportParser::ReadTrade(entry.content);
      // The history holds the trades of every simulated account.
      if (!trade.user_id.empty() && trade.user_id != account_key) return;
      report->commission += trade.commission;
      if (Printing()) Print(TradeLine(trade));
      if (trade.offset == Offset::kOpen) {
        open_trades.push_back(std::move(trade));
        open_trade_days.push_back(day);
      } else {
        close_trades.push_back(std::move(trade));
        close_trade_days.push_back(day);
      }
    });
  }
  report->open_times = static_cast<int32_t>(open_trades.size());
  report->close_times = static_cast<int32_t>(close_trades.size());
}

void BacktestReport::GetAccountRecords() {
  Print(" INFO - 模拟交易账户资金");
  if (his_service == nullptr) return;
  const auto entries = EntriesOf(*his_service, AccountHisRecord::kAccount);
  // Every figure is taken from the equity the daily line prints (the
  // balance, options at their market value included), each day against the
  // day before, the first against the initial balance. The account's own
  // `pre_balance` leaves the options out, so it is no base for a return.
  double previous = report->init_balance;
  double peak = 0.0;
  for (const AccountHisRecord* entry : entries) {
    int64_t datetime = 0;
    const vexa::future::Account a =
        ProfitReportParser::ReadAccount(entry->content, account_key, &datetime);
    peak = std::max(peak, a.balance);
    report->balance = a.balance;
    report->current_balance = a.balance;
    // A day after a non-positive equity has no return, and a fall is
    // measured only from a positive peak.
    if (previous > 0.0) daily_returns.push_back(a.balance / previous - 1.0);
    previous = a.balance;
    if (peak > 0.0)
      report->max_drawdown = std::max(report->max_drawdown, (peak - a.balance) / peak);
    if (Printing()) Print(DailyLine(datetime, a));
  }
  // Without any snapshot the balance the account shows now is the end balance.
  if (entries.empty()) report->balance = report->current_balance;
}

void BacktestReport::CulProfitLoss() {
  // The opening trades of each symbol and direction in history order (with
  // their trading days), and the first of them that may still have volume
  // left: a closing trade takes volume from there on, first in, first out,
  // among the trades of the age it closes.
  struct Opens {
    std::vector<Trade*> trades;
    std::vector<int32_t> days;
    std::size_t next = 0;
  };
  std::map<std::pair<std::string, Direction>, Opens> opens_of;
  for (std::size_t i = 0; i < open_trades.size(); ++i) {
    Opens& opens = opens_of[{open_trades[i].Symbol(), open_trades[i].direction}];
    opens.trades.push_back(&open_trades[i]);
    opens.days.push_back(open_trade_days[i]);
  }

  for (std::size_t k = 0; k < close_trades.size(); ++k) {
    const Trade& c = close_trades[k];
    const std::string symbol = c.Symbol();
    const Direction opposite = c.direction == Direction::kSell ? Direction::kBuy : Direction::kSell;
    auto found = opens_of.find({symbol, opposite});
    if (found == opens_of.end()) continue;
    Opens& opens = found->second;
    while (opens.next < opens.trades.size() && opens.trades[opens.next]->volume <= 0) ++opens.next;
    const double vm = sources.volume_multiple ? sources.volume_multiple(symbol) : 1.0;
    int wanted = c.volume;
    for (const OpenAge age : AgesClosedBy(c)) {
      for (std::size_t i = opens.next; wanted > 0 && i < opens.trades.size(); ++i) {
        Trade& o = *opens.trades[i];
        if (o.volume <= 0 || !OfAge(age, opens.days[i], close_trade_days[k])) continue;
        const int matched = std::min(o.volume, wanted);
        o.volume -= matched;
        wanted -= matched;
        const double unit = c.direction == Direction::kSell ? c.price - o.price : o.price - c.price;
        if (unit >= 0) {
          report->profit_value += unit * matched * vm;
          report->profit_volumes += matched;
        } else {
          report->loss_value += unit * matched * vm;
          report->loss_volumes += matched;
        }
      }
    }
  }
}

}  // namespace Lumak2
