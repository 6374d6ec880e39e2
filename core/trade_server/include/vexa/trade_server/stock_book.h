// One simulated securities account of the trade server: cash, positions,
// orders and trades, matched against the best quote.
//
// Rules: a buy is for a whole number of 100-share lots; shares bought on a
// trading day can be sold from the next trading day on (T+1): the sellable
// volume is the volume held at the start of the day less what was sold or is
// being sold today. Sold shares leave at the position's average cost; the
// proceeds of today's sales can buy again at once but be drawn only from the
// next trading day on. Each position and the account keep the figures of the
// start of the day ("_his") and today's profits against them. A market
// order trades at once at the best opposite price or is cancelled; a limit
// order trades at the best opposite price when it crosses it, else rests
// until a quote crosses it. A limit price is a whole
// number of price ticks inside the price limits of the session it trades
// in. Orders match only while the market trades: outside its sessions a
// limit order rests (it meets the first quote of the next session, never the
// last one of the session before, and is held to that session's limits
// then) and a market order is refused. Orders are for the day: those alive
// when the trading day ends, end. Each trade costs a fee of kFeeRate of its
// amount (to the fen), at least kMinFee.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vexa/base/nan.h"
#include "vexa/remote/trade_protocol.h"

namespace vexa::trade_server {

struct StockQuote {
  double bid = 0;
  double ask = 0;
  double last = 0;
  // The close of the trading day before today (0: not known): what the
  // shares held at the start of today were worth.
  double close_before_today = 0;
  // The day's price limits (NaN: not known) and the price tick (0: not known).
  double lower_limit = kNaN;
  double upper_limit = kNaN;
  double price_tick = 0;
  // Whether the market trades now: inside one of the instrument's sessions.
  bool trading = true;
};

class StockBook {
 public:
  static constexpr double kOpeningCash = 10'000'000.0;
  static constexpr double kFeeRate = 0.0003;
  static constexpr double kMinFee = 5.0;
  static constexpr int32_t kLot = 100;

  explicit StockBook(std::string account_key);

  // The fee of a trade of `amount`, taken to the fen; the account's money
  // is kept in fen (Cents: to the nearest fen, a half fen up).
  static double Fee(double amount);
  static double Cents(double money);

  // Takes over the account, positions and orders of a journal. The orders it
  // left alive end ("交易服务器重启, 委托已撤销"), and all the account shows
  // frozen is available again. Without an order or a trade on `today` (a
  // local day number) the saved day is over: the held shares become
  // sellable, and the day's figures start again (RollDay).
  void Restore(const remote::RecordBatch& saved, int32_t today);
  // Restore in parts: each page of the journal in turn, then the end.
  void TakeSaved(const remote::RecordBatch& page, int32_t today);
  void EndRestore();

  // Accepts (filling in the order id when empty) or refuses the order; null
  // or the reason. A direction or price type other than those of the
  // enumerations is refused with the simulator's texts. `quote` may be null (no quote yet). An
  // order id the book already holds is refused.
  const char* Insert(security::InsertOrder& order, const StockQuote* quote, int64_t now);
  const char* Cancel(const std::string& order_id, int64_t now);
  // A new quote of `symbol`: matches resting orders and revalues the
  // position at its last price; the first one after a new day values the
  // shares held at its start at the close before today.
  void OnQuote(const std::string& symbol, const StockQuote& quote, int64_t now);
  // A new trading day: every share held becomes sellable, today's figures
  // join the earlier days' and start again from the close (the last price
  // known, until a quote tells the close before today).
  void RollDay();

  // The trading day ended at `day_end`: the orders placed before it that
  // are still alive end ("交易日结束, 当日委托已撤销").
  void EndDayOrders(int64_t day_end);

  // The records changed since the last Drain.
  remote::RecordBatch Drain();

  const security::Account& account() const { return account_; }
  // The symbols of the positions that hold shares.
  std::vector<std::string> HeldSymbols() const;
  const std::string& key() const { return key_; }

 private:
  void Fill(security::Order& order, double price, int64_t now);
  void Finish(security::Order& order, const char* text);
  security::Position& PositionOf(const security::Order& order);
  int32_t SellableVolume(const std::string& symbol) const;
  // The shares held less those being sold, bought today or not.
  int32_t HeldForSale(const std::string& symbol) const;
  int32_t BeingSold(const std::string& symbol) const;
  // The position's value and profits at its last price.
  static void Revalue(security::Position& position);
  // Values the shares held at the start of the day at `close`, and the
  // account's start-of-day assets with them.
  void ValueAtClose(security::Position& position, double close);
  // Holds back the amount (and its fee) of a buy order until it trades or ends.
  void Freeze(const std::string& order_id, double amount);
  void Release(const std::string& order_id);
  // At the end of a restore: the saved alive orders end, and free what they held.
  void EndEarlierOrders();
  void Recompute();

  std::string key_;
  security::Account account_;
  std::map<std::string, security::Position> positions_;  // by symbol
  std::map<std::string, security::Order> orders_;        // by order id
  std::set<std::string> alive_;
  // Limit orders placed outside the sessions: held to the limits of the
  // first quote of their session.
  std::set<std::string> unchecked_limits_;
  std::map<std::string, double> frozen_;  // buy order id -> amount held back
  // The positions whose start-of-day value waits for a quote's close before
  // today: after a restart the last price known may be of any time earlier.
  std::set<std::string> unvalued_his_;
  uint64_t next_order_ = 1;
  uint64_t next_trade_ = 1;
  bool traded_today_ = false;  // while restoring: a saved order or trade of today

  std::set<std::string> dirty_orders_;
  std::set<std::string> dirty_positions_;
  std::vector<security::Trade> new_trades_;
  bool account_dirty_ = true;
};

}  // namespace vexa::trade_server
