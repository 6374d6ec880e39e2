// The local browser GUI of one strategy or backtest. Two servers on
// 127.0.0.1, ports picked by the system: an HTTP server (the browser app's
// files from the folder LUMAK2_WEB_PATH names at construction, "/url", and
// "/ws", on which the GUI state document's diffs are pushed) and the web
// console's websocket server. Both answer only requests whose Host names
// them by a loopback name and their own port. The user reaches both through the package's
// reverse proxy, started at construction on the address the user asked for.
//
// Threads: the owner's thread (the Python thread) builds the state document
// from the store in Refresh and drives the data monitor and the console;
// the servers' callbacks run on the GUI's I/O thread; the push thread only
// diffs the finished document against each waiting connection's memory and
// sends. Both threads stop and are joined at destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "vexa/monitor/strategy_data_monitor.h"
#include "vexa/net/websocket_server.h"
#include "web_gui/diff_tracker.h"
#include "web_gui/gui_address.h"
#include "web_gui/gui_rows.h"
#include "web_gui/gui_state_document.h"
#include "web_gui/live_curve.h"
#include "web_gui/row_log.h"
#include "web_gui/web_console.h"
#include "web_gui/web_gui_hooks.h"

namespace Lumak2::web {

class WebGui {
 public:
  // Builds the views, starts both servers, the proxy and the push thread.
  // `address` as ParseGuiAddress reads it. Throws on failure, after closing
  // what it started.
  WebGui(std::shared_ptr<vexa::NodeDb> store, std::atomic<bool>& paused, GuiRun run,
         const std::string& address, WebGuiHooks hooks);
  ~WebGui();
  WebGui(const WebGui&) = delete;
  WebGui& operator=(const WebGui&) = delete;

  std::shared_ptr<vexa::extension::StrategyDataMonitor> GetDataMonitor() const { return monitor_; }

  // On the thread that owns the store, once per run-loop turn: refreshes the
  // web console, and at most every 100 ms (or when forced) updates the data
  // monitor and the state document, with `fill` giving what the store does
  // not hold (subscriptions, backtest clock, snapshot time). The orders and
  // trades changed since are written as rows; the rest of the document is
  // rebuilt only when something in it changed (a live run's snapshot time
  // counts by the minute), so a paused or finished run costs next to nothing.
  void Refresh(const std::function<void(GuiState&)>& fill, bool force);

  // Keeps the statistics of a finished backtest for the document and prints
  // the banner.
  void SetReport(std::shared_ptr<const ProfitReport> report);

  uint16_t HttpPort() const;
  uint16_t ConsolePort() const;

 private:
  vexa::net::HttpResponse HandleHttp(const vexa::net::HttpRequestView& request) const;
  // An upgrade on `path` naming the server at `server_port` in its Host, from
  // a page of the proxy.
  bool AcceptUpgrade(const vexa::net::HttpRequestView& request, std::string_view path,
                     uint16_t server_port) const;
  void PushLoop();
  void Shutdown();

  struct Connection {
    std::shared_ptr<vexa::net::WebsocketSession> session;
    DiffTracker tracker;
    bool waiting = true;             // answered at the next change
    uint64_t document_serial = 0;    // of the document last diffed
    OrderTradeRows::Seen rows_seen;  // versions of the rows last sent
    // Whether the order and trade rows are sent: a page that reads none of
    // them (the console, which only asks whether the run ended) connects to
    // "/ws?rows=none" and gets its first answer at once, however many
    // orders the run made.
    bool rows = true;
  };
  // What decides the state document apart from the rows; the document is
  // rebuilt only when it changes. The records are compared by address and
  // held, so that a record's memory is not given to a newer one while its
  // address is remembered.
  struct DocumentInputs {
    std::shared_ptr<const void> account;
    std::vector<std::shared_ptr<const void>> positions;
    std::vector<std::tuple<int32_t, std::string, int64_t>> subscribed;
    int64_t start_dt = 0, end_dt = 0, current_dt = 0;
    bool finished = false;
    int64_t snapshot_key = 0;  // the backtest time, a live run's minute
    std::size_t days = 0;
    std::shared_ptr<const void> report;
    bool operator==(const DocumentInputs&) const = default;
  };
  DocumentInputs InputsOf(const GuiState& state) const;
  // The "rtn_data" message of one connection, or empty; under the mutex.
  std::string MessageLocked(Connection& connection, const rapidjson::Document& document);

  const GuiRun run_;
  std::shared_ptr<vexa::NodeDb> store_;
  WebGuiHooks hooks_;
  GuiAddress address_;
  GuiTradeViews views_;
  GuiRows rows_;
  LiveCurve curve_;
  DocumentInputs last_inputs_;
  bool built_ = false;
  std::shared_ptr<vexa::extension::StrategyDataMonitor> monitor_;
  WebConsole console_;
  std::shared_ptr<const ProfitReport> report_;
  std::atomic<int> proxy_port_{-1};
  std::chrono::steady_clock::time_point last_refresh_{};
  // Read from the environment once, on the owner's thread: the I/O thread
  // must not call getenv while Python may be setting a variable.
  const std::string web_root_;

  // Shared by the owner's thread, the I/O thread and the push thread.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<const rapidjson::Document> document_;  // without the orders and trades
  uint64_t document_serial_ = 0;
  OrderTradeRows row_logs_;
  std::map<uint64_t, Connection> connections_;
  bool stopping_ = false;

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::unique_ptr<vexa::net::WebsocketServer> http_server_;
  std::unique_ptr<vexa::net::WebsocketServer> console_server_;
  std::thread io_thread_;
  std::thread push_thread_;
};

}  // namespace Lumak2::web
