// The target-position agent: moves the net position of one contract of one
// account (and trading unit) to a target, by placing, chasing and cancelling
// limit orders. It works in steps: the owner calls RunOnce after each engine
// step that changed data. While orders of the agent are pending, each step
// reads them and the quote they are priced from; once the net position
// meets the target with none pending, the agent rests and its steps read
// nothing until a new target is set (a position moved by other orders
// meanwhile is left alone).
//
// Offset priority: a text of the characters 今 (close today's lots), 昨
// (close history lots) and 开 (open), in the order they are tried, split into
// groups by ','; a group runs only once the orders of the groups before it
// are finished. "今昨,开" closes today's lots, then history lots, and opens
// only after the closes are done.
//
// Price: a price function (given the direction) when there is one, else the
// mode "ACTIVE" (buy at the ask, sell at the bid) or "PASSIVE" (buy at the
// bid, sell at the ask). An order whose price is no longer the wanted price
// is cancelled and placed again at the new price.
//
// Sessions: with a session test, the agent acts only while its contract
// trades, on a quote of the session now open. A quote of a market that has
// closed (a break, the night, the day's end) is the last session's: orders
// priced at it would meet the next session's first quote at a stale price
// and be chased only a step later, so the agent places and chases nothing
// until that first quote has come.
//
// Orders ended by others: only a refusal of an order of the agent (never
// accepted by the exchange) ends the strategy (RunOnce returns -1, once);
// the agent then places nothing until a new target is set. An
// accepted order that ends with lots left by another hand (the day's end, a
// trade server's restart, a cancel not the agent's own) is planned again at
// the next step in session; while the account's trade session reconnects
// the agent places nothing, and plans again once it is back.
//
// A changed target: pending orders whose direction the new target no longer
// wants, or whose lots left would take the net position past it, are
// cancelled when the target is set (before the next step's quote can fill
// them); the rest is planned once they have ended.
// Closes of others already working on the position count toward the target:
// orders are planned from the net position they leave once filled.
//
// Refused targets: SetTargetVolume throws std::invalid_argument for a
// contract that has expired, and for a target whose distance from the net
// position no order volume (int32) can carry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vexa/agents/order_gateway.h"
#include "vexa/records/enums.h"

namespace vexa {
class LkApi;
}  // namespace vexa

namespace vexa::md {
struct Instrument;
}  // namespace vexa::md

namespace vexa::extension {

// The two price modes.
inline constexpr const char* kActivePriceMode = "ACTIVE";
inline constexpr const char* kPassivePriceMode = "PASSIVE";

class TargetPosAgent {
 public:
  using PriceFunction = std::function<double(const future::Direction&)>;
  // Whether the contract trades now, at the quote given.
  using SessionTest = std::function<bool(const md::Instrument&)>;

  virtual ~TargetPosAgent() = default;

  virtual void SetTargetVolume(int32_t volume) = 0;
  // One step. Returns 0, or -1 when an order of the agent failed; the
  // message then tells why. Exceptions of the price function and of the
  // order gateway pass through.
  virtual int RunOnce() = 0;
  // Called with the order id of each order the agent places.
  virtual void SetOrderCallback(std::function<void(const std::string&)> callback) = 0;
  virtual void SetOrderGateway(OrderGateway gateway) = 0;
  virtual void SetSessionTest(SessionTest test) = 0;
  virtual const std::string& GetMessage() const = 0;

  // Throws std::invalid_argument for an offset priority it cannot read.
  static std::shared_ptr<TargetPosAgent> Create(std::shared_ptr<LkApi> engine,
                                                const std::string& account_key,
                                                const std::string& symbol, int32_t trading_unit,
                                                const std::string& price_mode,
                                                const std::string& offset_priority,
                                                PriceFunction price_function);
};

}  // namespace vexa::extension
