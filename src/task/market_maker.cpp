/*
 * Wraps a market-making strategy for one account. The constructor writes its limits and starts it.
 * The status getters read its running flag and message. Stop halts the strategy, then keeps
 * stepping the engine and the strategy until the strategy's orders are done or the time-out
 * passes.
 */
#include "task/market_maker.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "vexa/agents/market_maker_strategy.h"
#include "vexa/engine/lkapi.h"

namespace Lumak2 {
namespace {

// How long cancel() steps the engine for the strategy's orders to finish.
constexpr std::chrono::seconds kCancelTimeout{30};
constexpr const char* kCancelTimeoutText = "做市策略撤单超时, 仍有未结束的报单.";

// The settings written at construction; the second quote pair is 1 during
// the start and 0 afterwards.
constexpr int32_t kInitialNetPositionLimit = 100;
constexpr double kInitialCloseProfitLimit = 10000.0;

}  // namespace

LkMarketMaker::LkMarketMaker(std::shared_ptr<vexa::LkApi> engine, std::string account_key,
                             std::shared_ptr<vexa::extension::MarketMakerStrategy> strategy)
    : engine_(std::move(engine)),
      account_key_(std::move(account_key)),
      strategy_(std::move(strategy)) {
  strategy_->net_position_limit = kInitialNetPositionLimit;
  strategy_->close_profit_limit = kInitialCloseProfitLimit;
  strategy_->quote_spread_2 = 1;
  strategy_->quote_volume_2 = 1;
  strategy_->Start(account_key_);
  strategy_->quote_spread_2 = 0;
  strategy_->quote_volume_2 = 0;
}

std::string LkMarketMaker::GetStatus() const {
  if (!strategy_->running) return "NOT_RUNNING";
  // A running strategy counts as RUNNING only while its message equals kMarketMakerRunningText; a
  // running strategy with any other message reads as PAUSE.
  return strategy_->status_msg == vexa::extension::kMarketMakerRunningText ? "RUNNING" : "PAUSE";
}

std::string LkMarketMaker::GetStatusMsg() const {
  return strategy_->status_msg;
}

bool LkMarketMaker::HasAliveOrders() const {
  return strategy_->HasAliveOrders();
}

void LkMarketMaker::Stop(const std::string& reason) {
  strategy_->Stop(reason);
  // The clock starts after strategy_->Stop, so the 30 s bound covers only the wait for orders; on
  // time-out the strategy stays stopped while orders are still alive.
  const auto start = std::chrono::steady_clock::now();
  while (HasAliveOrders()) {
    if (std::chrono::steady_clock::now() - start > kCancelTimeout) {
      throw std::runtime_error(kCancelTimeoutText);
    }
    // Each pass calls the engine's RunOnce with 0 and then the strategy's RunOnce, and the loop
    // repeats until HasAliveOrders returns false.
    engine_->RunOnce(0);
    strategy_->RunOnce();
  }
}

}  // namespace Lumak2
