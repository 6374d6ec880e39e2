// The engine behind vexa::LkApi.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_dispatcher.h"
#include "engine_trading_units.h"
#include "store_step.h"
#include "vexa/base/time.h"
#include "vexa/engine/engine_diagnostics.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"

namespace vexa::engine {

class Engine final : public LkApi, public EngineContext, public EngineDiagnostics {
 public:
  Engine(const LkApiOptions& options, plexo::Logger* logger, ServiceList services);
  ~Engine() override;

  // LkApi
  int RunOnce(long arg) override;
  int RunOnceWaitingAtMost(std::chrono::nanoseconds longest_wait) override;
  void SubmitCommand(std::shared_ptr<UserCommand> command) override;
  void SubmitCommandAsync(std::shared_ptr<UserCommand> command, CommandCallback callback) override;
  void SetWaitHooks(WaitHook before_wait, WaitHook after_wait) override;
  void SetWaitCheck(WaitCheck check) override { wait_check_ = std::move(check); }
  void CheckWait() override {
    if (wait_check_) wait_check_();
  }
  std::shared_ptr<NodeDb> GetDataStore() override { return store_; }
  std::shared_ptr<sdb::KlineSeriesTable> GetKlineSeriesTable() override { return series_.kline; }
  std::shared_ptr<sdb::TickSeriesTable> GetTickSeriesTable() override { return series_.tick; }
  void Close() override;
  boost::asio::io_context& GetIoContext() override { return io_; }
  history::AccountHisService* GetAccountHisService() override;
  TradingUnitService* GetTradingUnitService() override;
  std::string MdSessionFailure() const override { return md_failure_; }

  // EngineContext
  const LkApiOptions& Options() const override { return options_; }
  plexo::Logger* Logger() const override { return logger_; }
  boost::asio::io_context& IoContext() override { return io_; }
  NodeDb& Store() override { return *store_; }
  LkApi& Api() override { return *this; }
  void RegisterHandler(int32_t command_id, CommandHandler handler) override;
  void FinishCommand(const UserCommand& command, int32_t error_code,
                     std::string error_text) override;
  void RestartCommandTimeout(const UserCommand& command) override;
  void SetMdSessionStatus(uint8_t status) override;
  void SetMdSessionFailure(std::string reason) override { md_failure_ = std::move(reason); }
  void SetMdServerClockOffset(std::optional<int64_t> offset) override { md_offset_ = offset; }
  std::optional<int64_t> MdServerNow() const override {
    if (!md_offset_) return std::nullopt;
    return NowAsEpochNano() + *md_offset_;
  }
  void SetMdQuoteFeed(const std::string& symbol, int64_t duration) override {
    md_quote_feeds_[symbol] = duration;
  }
  int64_t MdQuoteFeed(const std::string& symbol) const override {
    auto it = md_quote_feeds_.find(symbol);
    return it == md_quote_feeds_.end() ? 0 : it->second;
  }
  long StepArg() const override { return step_arg_; }
  void MarkStepChanged() override { step_changed_ = true; }

  // EngineDiagnostics
  std::vector<CommandLogEntry> CommandLog() const override;
  std::vector<long> StepLog() const override;
  void ClearLogs() override;
  void SetCommandFault(int32_t command_id, const CommandFault& fault) override;
  void ClearCommandFault(int32_t command_id) override;
  void ClearCommandFaults() override;
  void SetMdSessionNeverReady(bool never_ready) override;

  // Starts the services; called once right after construction.
  void StartServices();

 protected:
  void QueueRecord(std::string&& key, NodeDb::Content&& content) override;

 private:
  // Runs what is ready without blocking; true when anything was.
  bool PollReady();
  // Whether the step changed the market-data session's status record only,
  // in a backtest (see Step).
  bool ConnectionOnlyChange() const;
  // Whether this step polls the io_context before the services.
  bool IoPollDue();
  // Runs the io_context's ready handlers; true when any ran.
  bool PollIo();
  // One step; a step with `arg` kWaitingStep waits at most `longest_wait`.
  int Step(long arg, std::chrono::nanoseconds longest_wait);
  void WaitForInput(std::chrono::nanoseconds longest_wait);
  void PublishMdSession(uint8_t status);

  // Declared first so that it is destroyed last: handlers still queued on it
  // are destroyed, never run, after the members they point to are gone.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  LkApiOptions options_;
  plexo::Logger* logger_;
  std::shared_ptr<NodeDb> store_;
  SeriesTables series_;
  StoreStep store_step_;
  CommandDispatcher commands_;
  EngineTradingUnits trading_units_;
  ServiceList services_;
  WaitHook before_wait_;
  WaitHook after_wait_;
  WaitCheck wait_check_;
  bool closed_ = false;
  bool in_step_ = false;
  long step_arg_ = 0;
  bool step_changed_ = false;
  bool md_never_ready_ = false;
  uint8_t md_status_wanted_ = 0;
  std::string md_failure_;
  std::optional<int64_t> md_offset_;
  std::map<std::string, int64_t> md_quote_feeds_;
  std::deque<long> step_log_;
  int steps_without_io_poll_ = 0;
  std::chrono::steady_clock::time_point last_io_poll_;
};

}  // namespace vexa::engine
