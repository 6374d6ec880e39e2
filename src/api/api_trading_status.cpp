// get_trading_status and the run loop's part of the trading-status feed.
#include <stdexcept>

#include "account/store_access.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "api/engine_turn.h"
#include "api/interpreter_hooks.h"
#include "common/logger.h"
#include "common/settings.h"
#include "task/trading_status_texts.h"
#include "task/trading_status_worker.h"
#include "vexa/backtest/backtest_service.h"
#include "vexa/engine/lkapi.h"

namespace Lumak2 {
namespace {

constexpr int kFirstStatusSeconds = 60;

// Gives the interpreter lock up for a blocking wait of this thread.
class LockGivenUp {
 public:
  LockGivenUp() { Interpreter().release_lock(); }
  ~LockGivenUp() { Interpreter().take_back_lock(); }
  LockGivenUp(const LockGivenUp&) = delete;
  LockGivenUp& operator=(const LockGivenUp&) = delete;
};

}  // namespace

std::shared_ptr<TradingStatus> LkPythonApi::GetTradingStatus(const std::string& symbol) {
  RequireReady();
  RequireNoNul(symbol);
  if (!trading_status) {
    std::weak_ptr<vexa::LkApi> weak_engine = engine;
    TradingStatusCatalogue catalogue{
        [weak_engine](const std::string& name) {
          auto driven = weak_engine.lock();
          if (!driven) return false;
          auto node = FindNode<vexa::md::Instrument>(*driven->GetDataStore(), name);
          return node && node->prev_snap != nullptr;
        },
        [this](const std::string& name) -> std::optional<vexa::status_feed::ContractHours> {
          // The embedded service needs the symbol's periods and expiry: ask
          // the catalogue for an instrument it has not loaded yet.
          try {
            auto node = EnsureInsValid(name);
            if (node && node->latest) {
              const vexa::md::InstrumentInfo& info = node->latest->Info();
              return vexa::status_feed::ContractHours{
                  node->latest->TradingTime(), info.expire_datetime, info.list_datetime,
                  vexa::market::CallAuctionOf(info.exchange_id)};
            }
          } catch (const std::invalid_argument&) {
          }
          return std::nullopt;
        }};
    TradingStatusOptions settings;
    settings.url = TradingStatusServer();
    settings.access_token = options.access_token;
    settings.access_token_source = options.access_token_source;
    // The calendar the engine's services read (the package data's).
    settings.calendar = LkApiData::GetCalendar();
    // A backtest's statuses follow its simulated clock step by step; a
    // service runs on the wall clock.
    settings.engine_clock = backtest;
    // Its clock then also stops where a session pauses, so that a break
    // shows even when no bar or tick of the strategy lies inside it.
    if (backtest && options.backtest_service) options.backtest_service->StopAtPauses();
    trading_status =
        std::make_shared<TradingStatusWorker>(engine, logger, settings, std::move(catalogue));
  }
  {
    LockGivenUp waiting;
    // Ctrl+C and a close from another thread end the wait.
    trading_status->ConnectServer([driven = engine] {
      Interpreter().take_back_lock();
      try {
        EngineTurn::CheckWait(driven);
      } catch (...) {
        Interpreter().release_lock();
        throw;
      }
      Interpreter().release_lock();
    });
  }
  trading_status->SubInstruments(symbol);
  const auto& record = trading_status->Watched().at(symbol);
  RunUntilReady(
      [&] {
        trading_status->RunOnce();
        return !record->trade_status.empty();
      },
      kFirstStatusSeconds);
  return record;
}

bool LkPythonApi::DrainTradingStatus() {
  if (!trading_status || trading_status->Watched().empty()) return false;
  if (trading_status->TakeConnectionLost()) Notify(trading_status_text::kConnectionLost);
  return trading_status->RunOnce() > 0;
}

}  // namespace Lumak2
