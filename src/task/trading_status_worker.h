// The client of the trading-status service. Its own I/O thread runs the
// websocket connection: every received message is queued as it is (a
// lock-free ring of kQueueCapacity messages, newer ones dropped when it is
// full) and acknowledged. The Python thread watches symbols, drains the queue
// and applies the statuses to the records it shares with Python.
//
// The service is the address given in the options, or, when none is given,
// an embedded service on loopback that the worker starts on first use.
// A connection that closes after it was open is re-established with
// back-off, and every watched symbol is subscribed again.
//
// On the engine clock (a backtest) there is no service and no thread: each
// drain computes the phase of every watched symbol at the engine clock, so
// a status changes at the very step whose clock crosses a boundary.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plexo/logger.h"
#include "task/trading_status_record.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/net/tls.h"
#include "vexa/records/md.h"
#include "vexa/status_feed/trade_phase.h"

namespace vexa {
class LkApi;
namespace net {
class WebsocketClient;
}
namespace status_feed {
class TradingStatusService;
}
}  // namespace vexa

// What the worker reads from the engine's catalogue, on the Python thread.
struct TradingStatusCatalogue {
  // True when the symbol's instrument node holds a previous snapshot (a
  // "BEFORETRADING" status then means the call auction).
  std::function<bool(const std::string& symbol)> has_previous_snapshot;
  // The symbol's trading periods and expiry, for the embedded service.
  std::function<std::optional<vexa::status_feed::ContractHours>(const std::string& symbol)>
      trading_time;
};

struct TradingStatusOptions {
  std::string url;  // empty: the embedded service
  std::string access_token;
  // The token valid at each connection, first or again (called on the
  // worker's thread); unset: access_token.
  std::function<std::string()> access_token_source;
  vexa::net::TlsClientSettings tls{};
  std::chrono::milliseconds connect_timeout{60000};
  std::chrono::milliseconds first_retry{1000};
  std::chrono::milliseconds longest_retry{30000};
  std::chrono::milliseconds service_tick{1000};
  // The exchange calendar of the phases (the embedded service's and the
  // engine clock's); null: weekends and the fixed holidays only.
  std::shared_ptr<const vexa::market::TradingCalendar> calendar;
  // Statuses follow the engine clock, computed on the Python thread; `url`
  // is not used.
  bool engine_clock = false;
};

class TradingStatusWorker : public std::enable_shared_from_this<TradingStatusWorker> {
 public:
  static constexpr std::size_t kQueueCapacity = 10000;
  // The acknowledgement sent for every received message.
  static constexpr const char* kPeekMessage = R"({"aid":"peek_message"})";

  TradingStatusWorker(std::shared_ptr<vexa::LkApi> engine, const plexo::Logger& logger,
                      TradingStatusOptions options, TradingStatusCatalogue catalogue);
  // Stops the connection and the service and joins the I/O thread.
  ~TradingStatusWorker();
  TradingStatusWorker(const TradingStatusWorker&) = delete;
  TradingStatusWorker& operator=(const TradingStatusWorker&) = delete;

  // Returns at once once a connection has been open; else connects and waits
  // (blocking, at most the connect time-out; callers give up the interpreter
  // lock around it), calling `between_waits` about every 100 ms; what it
  // throws ends the wait. Raises std::runtime_error trading_status_text::kTimeout
  // when the connection does not open; a later call tries again. On the
  // engine clock it connects nothing and returns at once.
  std::shared_ptr<TradingStatusWorker> ConnectServer(
      const std::function<void()>& between_waits = {});

  // Watches `symbol`: creates its record with an empty status and sends the
  // subscription of every watched symbol. A watched symbol sends nothing.
  void SubInstruments(const std::string& symbol);

  // Applies every queued message (on the engine clock: the phases at the
  // clock now); returns the number of statuses applied to watched records
  // (on the engine clock: the number that changed).
  int RunOnce();
  int ProcessMsg(const std::string& message);
  void UpdateStatus(const std::string& symbol, const std::string& word);

  const std::map<std::string, std::shared_ptr<TradingStatus>>& Watched() const { return watched_; }
  // True once after each loss of an open connection (Python thread).
  bool TakeConnectionLost() { return connection_lost_.exchange(false); }
  // The address connected to (the embedded service's once started).
  std::string Url() const;

  // The subscription frame of `symbols` joined with ",".
  static std::string SubscriptionFrame(const std::string& list);

 private:
  enum class Attempt { kNone, kConnecting, kOpen, kFailed };

  // I/O thread.
  void OpenClient();
  void OnOpen(uint64_t generation);
  void OnMessage(uint64_t generation, std::string message);
  void OnClose(uint64_t generation, const std::string& reason);
  void ScheduleReconnect();
  // Python thread, on the engine clock: the phases at the clock now.
  int ApplyEngineClock();
  void SendSubscription();
  void Log(plexo::LogLevel level, const char* text, const std::string& detail);

  std::shared_ptr<vexa::LkApi> engine_;
  std::atomic<bool> connected_{false};  // a connection has been open
  plexo::Logger logger_;                // used on the I/O thread only
  const TradingStatusOptions options_;
  const TradingStatusCatalogue catalogue_;
  std::thread io_thread_;
  boost::lockfree::spsc_queue<std::string> queue_{kQueueCapacity};
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::steady_timer retry_timer_{io_};
  std::unique_ptr<vexa::status_feed::TradingStatusService> service_;
  std::map<std::string, std::shared_ptr<TradingStatus>> watched_;
  // On the engine clock: the hours of a watched symbol (none: never
  // trading), its record, and the span of the clock over which its phase
  // holds since it was last worked out.
  struct ClockedStatus {
    std::optional<vexa::status_feed::ContractHours> hours;
    std::shared_ptr<TradingStatus> record;
    int64_t phase_from = 0;
    int64_t phase_until = 0;  // the next instant its phase may change
  };
  std::vector<ClockedStatus> clock_statuses_;
  std::shared_ptr<const vexa::market::TradingCalendar> clock_calendar_;
  std::atomic<bool> connection_lost_{false};

  // Shared between the threads.
  mutable std::mutex mutex_;
  std::condition_variable attempt_done_;
  Attempt attempt_ = Attempt::kNone;
  std::string url_;
  std::string subscription_;  // the frame of every watched symbol; empty: none

  // I/O thread only.
  std::shared_ptr<vexa::net::WebsocketClient> client_;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds next_retry_{0};
};
