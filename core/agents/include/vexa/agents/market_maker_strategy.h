// The market-making strategy: keeps a buy and a sell quote of one futures
// contract in the market for one account, `quote_spread` ticks apart around
// the middle of the best prices (and a second pair `quote_spread_2` ticks
// apart), and pauses (cancelling its quotes) while a pause condition holds: a
// recent fill, a one-sided market, a wide spread, prices near the limits, a
// net position or a close loss over its limit, a fast-moving price, or a time
// outside the market-making windows, or a refused order (it tries again after
// a wait that doubles with each refusal in a row; after an opening order's
// refusal its closing quotes work on). It may hedge each fill, on
// the quoted contract from the fill price, on another from that contract's
// quote; a hedge works until it fills, through any pause, and only a stop
// cancels it. Quotes and
// hedges close a held opposite position when enough free lots lie above
// `min_position_volume`, and open otherwise. The owner writes the public
// settings and calls RunOnce after each engine step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "vexa/agents/order_gateway.h"
#include "vexa/records/md.h"
#include "vexa/store/content_node.h"

namespace vexa {
class LkApi;
}  // namespace vexa

namespace vexa::extension {

// The status message of a strategy that is quoting.
inline constexpr const char* kMarketMakerRunningText = "运行中: 做市运行中";

// The settings a strategy must be given before it quotes; until each has
// been given once it waits, paused, with no quote in the market.
enum class RequiredSetting : uint8_t { kQuoteSpread, kQuoteVolume, kTimeRange };

constexpr uint8_t SettingBit(RequiredSetting setting) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(setting));
}
inline constexpr uint8_t kAllRequiredSettings = SettingBit(RequiredSetting::kQuoteSpread) |
                                                SettingBit(RequiredSetting::kQuoteVolume) |
                                                SettingBit(RequiredSetting::kTimeRange);

class MarketMakerStrategy {
 public:
  virtual ~MarketMakerStrategy() = default;

  bool running = false;
  std::string status_msg;
  int32_t quote_spread = 1;    // ticks between the buy and the sell quote
  int32_t quote_volume = 1;    // lots of each quote
  int32_t quote_spread_2 = 0;  // the second pair; a volume of 0 keeps none
  int32_t quote_volume_2 = 0;
  int32_t min_position_volume = 0;  // lots a closing order leaves held
  int32_t bid_min_volume = 0;       // below it at bid 1, the buy quote steps back a tick
  int32_t ask_min_volume = 0;       // below it at ask 1, the sell quote steps back a tick
  bool use_quote_command = false;   // not acted on: no quote command exists
  int32_t spread_limit = 100;       // ticks
  int32_t price_limit = 1;          // ticks from the limit prices
  // Time of day as HHMMSS (night hours past midnight written past 24):
  // true opens a window, false closes one. Empty: no restriction.
  std::map<int, bool> time_range;
  int32_t net_position_limit = 100;
  double close_profit_limit = 10000;
  double move_speed_limit = 0;  // ticks per second of the middle price; 0: off
  double pause_seconds_when_trade = 0;
  bool run_hedge = false;
  std::string hedge_instrument_id;  // a symbol; empty: the quoted contract
  int32_t hedge_order_max_price_adjust = 0;
  std::shared_ptr<ContentNode<md::Instrument>> instrument;

  virtual void RunOnce() = 0;
  virtual void Start(const std::string& account_key) = 0;
  // Stops quoting and cancels the strategy's alive orders.
  virtual void Stop(const std::string& reason) = 0;
  virtual void SetOrderGateway(OrderGateway gateway) = 0;
  // True while an order this strategy placed is alive.
  virtual bool HasAliveOrders() const = 0;

  // Notes that `setting` has been given.
  void MarkGiven(RequiredSetting setting) { given_ |= SettingBit(setting); }
  bool HasRequiredSettings() const { return given_ == kAllRequiredSettings; }

  static std::shared_ptr<MarketMakerStrategy> Create(std::shared_ptr<LkApi> engine);

 private:
  uint8_t given_ = 0;
};

}  // namespace vexa::extension
