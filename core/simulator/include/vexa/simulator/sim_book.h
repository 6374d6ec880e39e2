// One simulated futures account: its orders, positions, money and rates.
// Orders are accepted or refused at insertion, matched against the current
// quote at once and again whenever the quote of their symbol moves; every
// fill updates the position and the account so that
//   balance   = pre_balance + close_profit + position_profit - commission
//               + premium + market_value + deposit - withdraw
//   available = balance - margin - frozen_margin - frozen_premium
//               - frozen_commission - market_value
// hold after every operation. Changes are collected and handed to a sink by
// Drain, so one engine step turns them into one record per changed object.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexa/simulator/market_source.h"
#include "vexa/simulator/sim_types.h"

namespace vexa::simulator {

inline constexpr double kOpeningBalance = 10000000.0;

// Receives the objects that changed since the last Drain.
class SimSink {
 public:
  virtual ~SimSink() = default;
  virtual void OnOrder(const SimOrder&) {}
  virtual void OnTrade(const SimTrade&) {}
  virtual void OnPosition(const SimPosition&) {}
  virtual void OnAccount(const SimAccountState&) {}
  virtual void OnRate(const std::string& /*symbol*/, const SimRate&) {}
  // `at`: the time of the event noticed (ns), 0 for the time of the drain.
  virtual void OnNotice(const std::string& /*text*/, int64_t /*at*/) {}
};

struct MatchingOptions {
  // When set, a fill takes at most the volume shown at the opposite best
  // price; otherwise the whole order fills at that price.
  bool respect_quote_volume = false;
};

class SimBook {
 public:
  SimBook(std::string account_key, const MarketSource* market, MatchingOptions options = {});

  const std::string& key() const { return key_; }

  // Accepts or refuses the order. A refused order is finished with its reason
  // in `last_msg` and returned together with that reason (the order's own
  // text, which a refused order keeps); null only when the order id is
  // already taken (then nothing is recorded).
  struct InsertResult {
    const SimOrder* order = nullptr;
    const char* error = nullptr;
  };
  InsertResult InsertOrder(const OrderRequest& request, int64_t now);
  // Null on success, else the error text.
  const char* CancelOrder(const std::string& order_id, int64_t now);

  // The quote of `symbol` moved: match resting orders and revalue the position.
  void OnQuote(std::string_view symbol, int64_t now);

  // Money in (`into` true) or out. Null on success, else the error text.
  // Before the account's first order a transfer sets the opening balance
  // itself, so that it does not show as a profit or loss of the first day.
  const char* TransferMoney(double amount, bool into);

  // Per-contract margin, or commissions; NaN entries leave a value unchanged.
  // A rate may be set before the instrument is known; it applies once it is.
  const char* SetRate(const std::string& symbol, const SimRate& rate);
  const SimRate* FindRate(std::string_view symbol) const;

  // End of `trading_day` (epoch nanoseconds of its local midnight): cancels
  // alive orders, exercises or lets lapse the options whose last exercise
  // date it reaches, closes the futures positions whose contract has expired
  // by the day's end at the settlement price (a closing trade per side, no
  // commission), marks positions at the settlement price and returns the
  // account of the settled day; then today's lots become history lots and the
  // balance without the options' market value becomes the next pre_balance.
  // `late`: the day is settled after it ended (an account restored on a
  // later day): positions are marked at the day's settlement `day_price`
  // gives (by symbol), else at the quote's previous settlement, else at
  // their last price; an expired contract is closed at its final settlement.
  using DayPrice = std::function<double(const std::string& symbol)>;
  SimAccountState Settle(int64_t trading_day, int64_t now, bool late = false,
                         const DayPrice& day_price = {});

  // Back to a fresh account of 10,000,000 without positions, orders or rates.
  // Order and trade numbering goes on, so old records keep their keys.
  void Reset();

  // Starts the account again from saved state: the money of `account` (its
  // frozen and derived values are recomputed) and `positions` with their
  // lots, valued at their last price. Meant for a book that has no orders;
  // the positions take the instruments the market knows now.
  void Restore(const SimAccountState& account, const std::vector<SimPosition>& positions);

  void Drain(SimSink& sink);

  // Called for every trade as it happens (the account history).
  void SetTradeHook(std::function<void(const SimTrade&)> hook) { trade_hook_ = std::move(hook); }

  // The account as of now. Quotes only mark its sums stale: they are taken
  // here, once for every quote since the last read.
  const SimAccountState& account() {
    if (account_stale_) RecomputeAccount();
    return account_;
  }
  const SimOrder* FindOrder(const std::string& order_id) const;
  const SimPosition* FindPosition(std::string_view symbol) const;
  size_t alive_order_count() const { return alive_count_; }
  bool HasAliveOrders(std::string_view symbol) const;
  // Whether a quote of `symbol` can change the book: an alive order or a
  // lot held of it (a flat position is not revalued).
  bool Follows(std::string_view symbol) const;

 private:
  // The session of the quote an order last met: none yet for an order
  // placed while its market was closed.
  static constexpr int64_t kNoSession = -1;
  struct OrderSlot {
    SimOrder order;
    const SimInstrument* ins = nullptr;
    bool dirty = false;
    int64_t session = kNoSession;
  };
  struct PositionSlot {
    SimPosition pos;
    const SimInstrument* ins = nullptr;
    bool dirty = false;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using StringMap = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  InsertResult Refuse(OrderSlot& slot, std::string_view reason);
  // Empty for a valid order, else why it is refused.
  std::string Validate(OrderSlot& slot, const SimQuote* quote, int64_t now);
  // Freezes the lots a closing order takes and its commission at `price`.
  const char* FreezeClose(OrderSlot& slot, PositionSlot& ps, double price);
  void Finish(OrderSlot& slot, const char* msg);
  void ReleaseFrozen(OrderSlot& slot);
  // Matches against the quote; at insertion a marketable order trades at the
  // opposite best price, a resting one at its own limit price. An order
  // meeting the first quote of a session it did not trade in yet (placed
  // while the market was closed, or resting across a break or a night) is
  // matched as one placed at that quote: the session opens at its prices.
  void TryMatch(OrderSlot& slot, const SimQuote& quote, bool at_insert, int64_t now);
  void Fill(OrderSlot& slot, double price, int volume, int64_t now);
  // What one lot opened at `price` costs: margin, premium (an option bought)
  // and commission.
  struct OpenCost {
    double margin = 0.0;
    double premium = 0.0;
    double commission = 0.0;
    double Total() const { return margin + premium + commission; }
  };
  OpenCost OpenCostPerLot(const SimInstrument& ins, const SimRate* rate, Direction direction,
                          double price) const;
  // What one lot opened at `price` loses when marked at `last_price` in the
  // step it fills (a sell under the last price, a buy over it).
  static double MarkLossPerLot(const SimInstrument& ins, Direction direction, double price,
                               double last_price);
  // Whether `volume` lots of the opening order filled at `price` (and marked
  // at `last_price`) are paid for: by what the order holds back, and the
  // available funds for the rest.
  bool FundsCoverFill(OrderSlot& slot, double price, int volume, double last_price);
  // A trade of the symbol with the next trade id; the caller sets the rest.
  SimTrade NewTrade(const std::string& exchange_id, const std::string& instrument_id, int unit_id);
  // Hands a trade to the history hook and to the next Drain.
  void Record(SimTrade trade);
  PositionSlot& PositionOf(const SimOrder& order, const SimInstrument* ins);
  PositionSlot& PositionAt(const std::string& exchange_id, const std::string& instrument_id,
                           int unit_id, const SimInstrument* ins);
  // Options whose last exercise date is before `day_end`: in the money they
  // are exercised (into the underlying futures position at the strike, or in
  // cash), else they lapse. `day_price`, when given, prices the underlying
  // (its settlement of the day), else its quote does.
  void Expire(int64_t day_end, const DayPrice& day_price);
  // The underlying's price an expiring option is exercised at.
  double ExercisePrice(const SimInstrument& ins, const DayPrice& day_price) const;
  // Records an exercise's trades at `at`: the option's long and short lots
  // closed at `option_price` (nothing for an exercise into futures, whose
  // value comes through the futures opened at the strike; the intrinsic
  // value in cash), and, when `future` is given, its lots opened at the
  // strike, the buyer's side for a call long, for a put short, the writer's
  // the other.
  void RecordExercise(const SimPosition& option, const OptionTerms& terms, double option_price,
                      const SimInstrument* future, int64_t at);
  // The price `Settle` marks a position at (`expiring`: its contract has
  // expired by the end of the day settled).
  double SettlementPrice(const PositionSlot& ps, bool late, bool expiring,
                         const DayPrice& day_price) const;
  // Whether the position holds lots of a futures contract that stops trading
  // before `day_end`.
  static bool FutureExpiresBy(const PositionSlot& ps, int64_t day_end);
  // Closes both sides of an expired futures position at `price`: its close
  // profit is booked, its margin released, a closing trade per side recorded.
  void CloseAtExpiry(PositionSlot& ps, double price, int64_t now);
  // The underlying's price an option's margin or its exercise is reckoned at.
  enum class UnderlyingMark : uint8_t { kMargin, kExercise };
  double UnderlyingPrice(const SimInstrument& ins, UnderlyingMark mark) const;
  // Values the position at the quote's last price (or its last known price).
  void Revalue(PositionSlot& ps);
  // The same at `quote`, the position's quote (null when none came yet).
  void Revalue(PositionSlot& ps, const SimQuote* quote);
  void ValueAt(PositionSlot& ps, double mark);
  // The rate of the position's symbol.
  const SimRate* RateOf(const SimPosition& p) const;
  void RecomputeAccount();
  // The commission of one lot traded at `price`: the rate set for the
  // contract (per lot), else the instrument's fee.
  double CommissionPerLot(const SimInstrument& ins, const SimRate* rate, Offset kind,
                          double price) const;
  double MarginPerLot(const SimInstrument& ins, const SimRate* rate, double price) const;
  void MarkOrder(OrderSlot& slot);
  void MarkPosition(PositionSlot& ps);
  // A notice of an event at `at` (ns); 0: of the drain's time.
  void Notice(std::string text, int64_t at = 0) { notices_.push_back({std::move(text), at}); }
  void RemoveAlive(OrderSlot& slot);
  // Finishes every alive order with `msg`, in the order they were placed.
  void FinishAlive(const char* msg);

  std::string key_;
  const MarketSource* market_;
  MatchingOptions options_;

  SimAccountState account_;
  bool fresh_ = true;  // no order placed since opening
  double frozen_margin_ = 0.0;
  double frozen_premium_ = 0.0;
  double frozen_commission_ = 0.0;
  size_t alive_count_ = 0;

  std::deque<OrderSlot> orders_;
  StringMap<OrderSlot*> order_index_;
  StringMap<std::vector<OrderSlot*>> alive_by_symbol_;
  std::vector<OrderSlot*> resting_copy_;  // storage of OnQuote's walk
  std::map<std::string, PositionSlot, std::less<>> positions_;
  StringMap<SimRate> rates_;

  uint64_t next_order_seq_ = 0;
  bool caller_ids_ = false;  // some order id was chosen by the caller
  uint64_t next_trade_seq_ = 0;

  std::vector<OrderSlot*> dirty_orders_;
  std::vector<PositionSlot*> dirty_positions_;
  std::vector<SimTrade> new_trades_;
  std::vector<std::string> dirty_rates_;
  std::vector<std::pair<std::string, int64_t>> notices_;
  bool account_dirty_ = true;
  // A position was revalued since the account's sums were last taken.
  bool account_stale_ = false;

  std::function<void(const SimTrade&)> trade_hook_;
};

}  // namespace vexa::simulator
