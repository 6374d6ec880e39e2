// How services plug into the engine.
//
// A service (the simulated exchange, the local trade simulator, the backtest
// clock, ...) implements EngineService and is handed to the engine when the
// engine is created. Everything a service does happens on the thread that
// runs LkApi::RunOnce, through the EngineContext the engine passes it:
//
//  * Start: register a CommandHandler per command id it serves, arm timers on
//    the engine's io_context, read the options.
//  * Poll: called in every step before the engine decides whether to wait,
//    and again after a wait. Produce what is due: queue records with
//    EngineContext::Apply, answer commands with EngineContext::FinishCommand,
//    write series rows. Return true when something was produced, so that the
//    step does not wait.
//  * AfterApply: called once per step after the queued records were applied
//    to the store (so the store shows them), before commands are finished.
//    Records queued here are applied in the same step; a service that reacts
//    to fresh quotes (order matching) does it here.
//  * Stop: called once by LkApi::Close. End sessions and cancel timers; touch
//    no Python object.
//
// Rules:
//  * Records reach the store only through Apply: the engine applies them in
//    the step, in the order they were queued, so store changes, view callbacks
//    and series writes happen inside RunOnce and never during a wait.
//  * Handlers on the io_context (timers, sockets) may run during the engine's
//    blocking wait, while the interpreter lock is released: they may only
//    queue (Apply, FinishCommand) or set flags, never touch the store, the
//    series tables or Python objects. Threads of a service's own talk to the
//    engine by posting to the io_context.
//  * A command handler is called in the step after the submission. It answers
//    at once or later with FinishCommand; answers that come after the
//    command's time-out are ignored. A handler that throws fails its command
//    with kCommandHandlerFailed and the exception's text.
//  * The command is finished (error_code, error_text, status 2) in the step
//    after its answer, after that step's records were applied: a caller that
//    sees status 2 also sees the records the service applied before answering.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa/commands/command.h"
#include "vexa/engine/lkapi_options.h"
#include "vexa/store/data_store.h"

namespace plexo {
class Logger;
}

namespace vexa {

class LkApi;
class TradingUnitService;
namespace history {
class AccountHisService;
}  // namespace history

using CommandHandler = std::function<void(const std::shared_ptr<UserCommand>&)>;

class EngineContext {
 public:
  virtual ~EngineContext() = default;

  virtual const LkApiOptions& Options() const = 0;
  // The engine's logger; may be null.
  virtual plexo::Logger* Logger() const = 0;
  virtual boost::asio::io_context& IoContext() = 0;
  // The engine's store, to read nodes and to create views. Changes go
  // through Apply.
  virtual NodeDb& Store() = 0;
  virtual LkApi& Api() = 0;

  // Serves every later command whose command_id is `command_id`; replaces an
  // earlier handler of that id.
  virtual void RegisterHandler(int32_t command_id, CommandHandler handler) = 0;

  // Answers a command that was handed to a handler.
  virtual void FinishCommand(const UserCommand& command, int32_t error_code = 0,
                             std::string error_text = {}) = 0;

  // Starts the time-out of a command handed to a handler again: it now times
  // out timeout_ms after this call unless answered before. A service whose
  // answer comes in parts calls it for each part, so that a long answer that
  // keeps arriving is not cut off, while one that stops still times out.
  virtual void RestartCommandTimeout(const UserCommand& command) = 0;

  // Queues `record` under `key` for this step's apply; an empty record
  // deletes the key.
  template <typename T>
  void Apply(std::string key, std::shared_ptr<T> record) {
    QueueRecord(std::move(key),
                NodeDb::Content(std::in_place_index<NodeDb::kIndex<T>>, std::move(record)));
  }

  // Publishes the market-data session status as the "md_session" record
  // (1 = ready). The market-data service calls it when its session changes.
  virtual void SetMdSessionStatus(uint8_t status) = 0;
  // Why the market-data session's last attempt to connect failed (a server
  // that refused it says why); empty once it is up.
  virtual void SetMdSessionFailure(std::string reason) = 0;
  // The clock of the market-data server the session last heard (its time
  // minus this engine's at the moment it answered): a trade desk judges an
  // instrument's session by the market's clock, not its own. Unset without
  // a server.
  virtual void SetMdServerClockOffset(std::optional<int64_t> offset) { (void)offset; }
  // The market-data server's time now, when a server answered.
  virtual std::optional<int64_t> MdServerNow() const { return std::nullopt; }
  // The rows the market-data server feeds the quote of `symbol` with: 0 for
  // ticks (or not known), else the duration of its K-lines (a symbol
  // recorded without ticks), whose quote moves once a bar.
  virtual void SetMdQuoteFeed(const std::string& symbol, int64_t duration) {
    (void)symbol;
    (void)duration;
  }
  virtual int64_t MdQuoteFeed(const std::string& symbol) const {
    (void)symbol;
    return 0;
  }

  // The argument of the step being run: 0 for a step that never waits (the
  // run loop's, which moves a backtest's clock), 1 for a step of a blocking
  // wait.
  virtual long StepArg() const { return 0; }

  // Makes the step a change for its caller even when it applies no record,
  // as when a backtest's clock moves while the strategy watches nothing:
  // the new time is then the step's news. The views show no changed node.
  virtual void MarkStepChanged() {}

 protected:
  virtual void QueueRecord(std::string&& key, NodeDb::Content&& content) = 0;
};

class EngineService {
 public:
  virtual ~EngineService() = default;

  // A short name for logs, e.g. "exchange", "simulator".
  virtual const char* Name() const = 0;
  virtual void Start(EngineContext& context) = 0;
  virtual bool Poll(EngineContext& context) {
    (void)context;
    return false;
  }
  virtual void AfterApply(EngineContext& context) { (void)context; }
  virtual void Stop() {}
  // The account history the service keeps, or null; the engine hands out the
  // first one of its services.
  virtual history::AccountHisService* AccountHistory() { return nullptr; }
  // The trading-unit service it is, or null; the engine hands out the first
  // one of its services.
  virtual TradingUnitService* TradingUnits() { return nullptr; }
};

using ServiceList = std::vector<std::shared_ptr<EngineService>>;

// Builds an engine with exactly `services`, started in list order: the
// built-in ones (vexa/services/builtin_services.h) or, in tests, services of
// their own.
std::shared_ptr<LkApi> CreateEngine(const LkApiOptions& options, plexo::Logger* logger,
                                    ServiceList services);

}  // namespace vexa
