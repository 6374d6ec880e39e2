// The core engine. One engine owns the record store, the K-line and tick
// series tables, the services (market data, trade simulator, ...) and an
// io_context that it polls itself. Everything happens on the thread that
// calls RunOnce: records are applied, commands finished and callbacks run
// there, never concurrently with the caller.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vexa/commands/command.h"
#include "vexa/engine/lkapi_options.h"
#include "vexa/store/data_store.h"

namespace plexo {
class Logger;
}

// The series tables (store/series_columns.h).
namespace vexa::sdb {
struct KlineSeriesTable;
struct TickSeriesTable;
}  // namespace vexa::sdb

namespace vexa::history {
class AccountHisService;
}  // namespace vexa::history

namespace vexa::future {
struct InsertOrder;
}  // namespace vexa::future

namespace vexa {

// Keeps per-trading-unit data of the accounts.
class TradingUnitService {
 public:
  // The unit the totals of all units of an account are filed under: apart
  // from unit 0, which holds the account's own records as its counter
  // reports them.
  static constexpr int32_t kTotalsUnit = -1;
  // The units an order may name: 0 (the account's own, no unit) to this.
  static constexpr int32_t kLastUnit = 99;

  virtual ~TradingUnitService() = default;
  // Deletes the stored data of unit `unit` of account `account_key`; unit 0
  // stands for every unit of the account.
  virtual void DeleteUnit(const std::string& account_key, int32_t unit) = 0;
  // Why `order` may not go to the counter, or empty when it may: an order
  // that closes more of its unit's position than the unit's book holds.
  virtual std::string RefuseOrder(const future::InsertOrder& /*order*/) const { return {}; }
  // The units of account `account_key` that hold books, ascending.
  virtual std::vector<int32_t> Units(const std::string& /*account_key*/) const { return {}; }
};

class LkApi {
 public:
  using WaitHook = std::function<void()>;
  using WaitCheck = std::function<void()>;
  using CommandCallback = std::function<void(std::shared_ptr<UserCommand>)>;

  // The argument of a step that may wait for input (RunOnce).
  static constexpr long kWaitingStep = 1;

  virtual ~LkApi() = default;

  // One engine step:
  //  1. poll the io_context (timers, sockets) and the services without blocking;
  //  2. when nothing is ready and `arg` is kWaitingStep (1): call the first
  //     wait hook, wait on the io_context for at most 50 ms, call the second
  //     hook (always in pairs); `arg` 0 never blocks;
  //  3. apply the queued records to the store, finish answered commands
  //     (error code, error text, status 2) and run their completion callbacks;
  //  4. for every touched node: prev_snap <- snap, snap <- latest;
  //  5. call the views' live update callbacks for their changed nodes and run
  //     the series collector's tasks.
  // Returns non-zero when the store changed. An exception from a completion
  // or view callback leaves RunOnce after the step's work is done; the engine
  // stays usable.
  virtual int RunOnce(long arg) = 0;
  // A step as RunOnce(kWaitingStep) whose wait for input lasts at most
  // `longest_wait` (never more than the 50 ms of RunOnce); a caller with a
  // deadline waits no longer than the time left to it. Zero or less waits
  // no time.
  virtual int RunOnceWaitingAtMost(std::chrono::nanoseconds longest_wait) = 0;

  // Takes a command; a later step finishes it (status 2). A command is
  // finished at once when no service handles its command id, and with
  // kCommandTimedOut when its timeout_ms passes.
  virtual void SubmitCommand(std::shared_ptr<UserCommand> command) = 0;
  // As SubmitCommand; `callback` runs inside a later step with the finished command.
  virtual void SubmitCommandAsync(std::shared_ptr<UserCommand> command,
                                  CommandCallback callback) = 0;
  // Called just before and right after every blocking wait inside RunOnce.
  virtual void SetWaitHooks(WaitHook before_wait, WaitHook after_wait) = 0;
  // The check of the blocking waits on this engine (engine_wait.h): it runs
  // before a wait submits its command and after every step of a wait, and
  // ends the wait by an exception. Each engine has its own; none by default.
  virtual void SetWaitCheck(WaitCheck check) = 0;
  // Runs the wait check, if one is set.
  virtual void CheckWait() = 0;
  virtual std::shared_ptr<NodeDb> GetDataStore() = 0;
  virtual std::shared_ptr<sdb::KlineSeriesTable> GetKlineSeriesTable() = 0;
  virtual std::shared_ptr<sdb::TickSeriesTable> GetTickSeriesTable() = 0;
  // Stops the services and finishes every pending command with
  // kCommandEngineClosed. Idempotent; touches no Python object.
  virtual void Close() = 0;
  virtual boost::asio::io_context& GetIoContext() = 0;
  // The account history of the simulated accounts (every trade and one
  // account snapshot per settled trading day); owned by the engine, null when
  // no service keeps one.
  virtual history::AccountHisService* GetAccountHisService() = 0;
  virtual TradingUnitService* GetTradingUnitService() = 0;
  // Why the market-data session's last attempt to connect failed; empty
  // while it is up or nothing is known.
  virtual std::string MdSessionFailure() const = 0;

  // SubmitCommandAsync with the callback typed for the command's own class.
  template <typename Command>
  void AsyncRequest(std::shared_ptr<Command> command,
                    std::function<void(std::shared_ptr<Command>)> callback) {
    SubmitCommandAsync(command, [callback = std::move(callback)](std::shared_ptr<UserCommand> c) {
      callback(std::static_pointer_cast<Command>(std::move(c)));
    });
  }
};

}  // namespace vexa
