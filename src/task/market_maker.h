// LkMarketMaker: a market-making strategy of the core started for the only
// account of an API object. The API object's run loop steps the strategy;
// this object reads its state, and stops it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vexa {
class LkApi;
namespace extension {
class MarketMakerStrategy;
}  // namespace extension
}  // namespace vexa

namespace Lumak2 {

class LkMarketMaker {
 public:
  // Writes the settings of construction and starts `strategy` for
  // `account_key`; the caller registers it with the API object.
  LkMarketMaker(std::shared_ptr<vexa::LkApi> engine, std::string account_key,
                std::shared_ptr<vexa::extension::MarketMakerStrategy> strategy);

  // "NOT_RUNNING", "RUNNING" or "PAUSE".
  std::string GetStatus() const;
  std::string GetStatusMsg() const;
  // Stops the strategy and steps the engine until its own orders are
  // finished; raises std::runtime_error when some are still alive after the
  // time-out.
  void Stop(const std::string& reason);
  bool HasAliveOrders() const;

  vexa::extension::MarketMakerStrategy& Strategy() { return *strategy_; }

  // How the quote of another contract (the hedge contract) is subscribed:
  // through the API object, which raises for an unknown symbol.
  void SetQuoteWatch(std::function<void(const std::string& symbol)> watch) {
    watch_quote_ = std::move(watch);
  }
  void WatchQuote(const std::string& symbol) const {
    if (watch_quote_) watch_quote_(symbol);
  }

 private:
  std::shared_ptr<vexa::LkApi> engine_;
  std::string account_key_;
  std::shared_ptr<vexa::extension::MarketMakerStrategy> strategy_;
  std::function<void(const std::string&)> watch_quote_;
};

}  // namespace Lumak2
