// The web console: its record, filled from the data monitor's views, and one
// session per console connection. A console asks with "peek_message" and is
// answered with the changes since its last answer, at once when there are
// some, else at the next refresh; "set_stg_status" pauses or resumes the
// strategy. Connection callbacks and the run loop's refresh may come from
// different threads: one mutex guards the record and the sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vexa/base/timer.h"
#include "vexa/monitor/strategy_data_monitor.h"
#include "vexa/store/node_db_view.h"
#include "web_gui/diff_tracker.h"
#include "web_gui/row_log.h"
#include "web_gui/web_console_data.h"

namespace Lumak2::web {

class WebConsole {
 public:
  using Sender = std::function<void(std::string text)>;
  // A session waiting for data is refreshed at least this often.
  static constexpr std::chrono::milliseconds kRefreshInterval{30000};

  // `paused` is the strategy's pause flag, which the run loop honours.
  // Order, trade and position rows are named by their account's entry in
  // `account_names` (by account key), else by `account_name`.
  WebConsole(std::atomic<bool>& paused, std::string account_name,
             std::map<std::string, std::string> account_names = {});

  // Puts a view with a change callback on each record kind of the monitor's
  // store. On the thread that owns the stores.
  void Watch(vexa::MonitorStore& monitor_store, std::shared_ptr<vexa::NodeDb> engine_store);

  void Open(uint64_t serial, Sender send);
  void Close(uint64_t serial);
  void Receive(uint64_t serial, const std::string& text);

  // Once per run-loop turn: refreshes the sessions when the record changed,
  // or when the refresh interval passed while a console is open.
  void RunOnce();

  // For tests: the record as it stands.
  WebConsoleData Snapshot() const;
  bool IsDirty() const { return dirty_; }

 private:
  // A session is sent the document without the order and trade rows as a
  // diff, and the rows changed since the versions it saw.
  struct Session {
    Sender send;
    DiffTracker tracker;
    bool peek_pending = false;
    OrderTradeRows::Seen rows_seen;
  };

  std::string DiffLocked(Session& session);
  void RefreshLocked();
  void OnMonitor(const vexa::extension::MonitorData& data);
  void OnPosition(const vexa::extension::PositionData& data);
  void OnProfit(const vexa::extension::PositionProfitData& data);
  WebConsolePosition& PositionRowLocked(const std::string& account_key, const std::string& symbol);
  const std::string& AccountNameOf(std::string_view account_key) const;
  int32_t PriceDecs(const vexa::md::Instrument* instrument) const;
  // The engine store's instrument record of `symbol` (its snapshot, else its
  // latest record); null when there is none.
  const vexa::md::Instrument* EngineInstrument(const std::string& symbol) const;
  template <typename R>
  int32_t RecordPriceDecs(const R& record) const;

  std::atomic<bool>& paused_;
  const std::string account_name_;
  const std::map<std::string, std::string> account_names_;
  std::shared_ptr<vexa::NodeDb> engine_store_;
  mutable std::mutex mutex_;
  WebConsoleData data_;
  OrderTradeRows row_logs_;
  std::map<uint64_t, std::shared_ptr<Session>> sessions_;
  std::atomic<bool> dirty_{false};
  vexa::Timer timer_;

  std::shared_ptr<vexa::NodeDbView<vexa::extension::MonitorData>> monitor_view_;
  std::shared_ptr<vexa::NodeDbView<vexa::extension::PositionData>> position_view_;
  std::shared_ptr<vexa::NodeDbView<vexa::extension::PositionProfitData>> profit_view_;
  std::shared_ptr<vexa::NodeDbView<vexa::extension::SumProfitData>> sum_view_;
};

}  // namespace Lumak2::web
