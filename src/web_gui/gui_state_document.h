// The GUI state document: the run, the GUI account's futures records, the
// subscriptions, the backtest clock, a snapshot of the account and, once a
// backtest has finished, its statistics. Built from the store on the thread
// that owns the store; the push thread only diffs the finished document.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/profit_report.h"
#include "vexa/base/rapidjson.h"
#include "vexa/records/future.h"
#include "vexa/store/data_store.h"
#include "vexa/store/node_db_view.h"
#include "web_gui/live_curve.h"

namespace Lumak2::web {

// What the document says of the run; fixed when the GUI is built.
struct GuiRun {
  std::string account_key;
  std::string user_name;  // user-name field of the GUI account's login request
  std::string file_path;  // absolute path of the strategy script
  std::string file_name;
  bool is_backtest = false;
  std::string account_name = {};  // the account's display name, in the web console's rows
  // Every account's name in the web console's order and trade rows, by
  // account key; an account missing here is shown as `account_name`.
  std::map<std::string, std::string> account_names = {};
};

// One market-data subscription: type 0 quote, 2 ticks, anything else K-lines.
struct GuiSubscription {
  int32_t type = 0;
  std::string symbol;
  int64_t dur_nano = 0;
};

// The backtest clock in epoch nanoseconds; all 0 outside a backtest.
struct GuiBacktestClock {
  int64_t start_dt = 0;
  int64_t end_dt = 0;
  int64_t current_dt = 0;
  bool finished = false;
};

// The GUI account at the end of one settled trading day of a backtest.
struct GuiDaySnapshot {
  int64_t time = 0;  // where the backtest clock stood when the day was settled
  std::shared_ptr<const vexa::future::Account> account;
};

// What changes between two documents.
struct GuiState {
  vexa::NodePtr<vexa::future::Account> account;  // the "<key>|0|CNY" record, or empty
  vexa::NodeMap<vexa::future::Position> positions;
  std::vector<GuiSubscription> subscribed;
  GuiBacktestClock clock;
  int64_t snapshot_time = 0;                   // simulated time in backtest, else the wall clock
  std::vector<GuiDaySnapshot> days;            // settled days of a backtest, in order
  std::shared_ptr<const ProfitReport> report;  // after a finished backtest
  std::vector<GuiCurvePoint> curve;            // a live run's kept points, oldest first
};

// The web form of the backtest statistics.
void WriteProfitReport(const ProfitReport& report, rapidjson::Value& out,
                       rapidjson::Document::AllocatorType& a);

// Replaces `document` by the state document.
void WriteGuiDocument(const GuiRun& run, const GuiState& state, rapidjson::Document& document);

// The GUI account's own positions (keyed by symbol) and account record:
// those of unit 0, as the counter reports them, not a unit's nor the units'
// totals. The orders and trades of every unit are GuiRows'. Made and read on
// the thread that owns the store.
class GuiTradeViews {
 public:
  GuiTradeViews(vexa::NodeDb& store, std::string account_key);

  // Fills the account and the positions of `state`.
  void CollectAccount(vexa::NodeDb& store, GuiState& state) const;

 private:
  std::string account_key_;
  std::shared_ptr<vexa::NodeDbView<vexa::future::Position>> positions_;
};

}  // namespace Lumak2::web
