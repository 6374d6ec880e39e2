// A fixed market for the simulator tests: one SHFE and one DCE contract with
// round parameters, and helpers to place orders.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vexa/history/account_his_service.h"
#include "vexa/simulator/simulator.h"

namespace simtest {

using namespace vexa::simulator;

inline constexpr const char* kCu = "SHFE.cu2601";  // tick 10, multiple 5, margin 10%, fee 2
inline constexpr const char* kM = "DCE.m2605";     // tick 1, multiple 10, margin 8%, fee 1.5
inline constexpr int64_t kNow = 1767225600000000000;

// The limits lie 10% either side of pre_settlement 70000, at 63000 and 77000. The best bid and ask
// sit one tick of 10 either side of the last price.
inline SimQuote CuQuote() {
  SimQuote q;
  q.datetime = kNow;
  q.last_price = 70000;
  q.bid_price1 = 69990;
  q.ask_price1 = 70010;
  q.bid_volume1 = 10;
  q.ask_volume1 = 10;
  q.upper_limit = 77000;
  q.lower_limit = 63000;
  q.pre_settlement = 70000;
  return q;
}

// Here the limits are 5% either side of 3000, at 2850 and 3150, and the bid and ask are one tick
// of 1 from the last price.
inline SimQuote MQuote() {
  SimQuote q;
  q.datetime = kNow;
  q.last_price = 3000;
  q.bid_price1 = 2999;
  q.ask_price1 = 3001;
  q.bid_volume1 = 10;
  q.ask_volume1 = 10;
  q.upper_limit = 3150;
  q.lower_limit = 2850;
  q.pre_settlement = 3000;
  return q;
}

struct Order {
  std::string symbol = kCu;
  Direction direction = Direction::kBuy;
  Offset offset = Offset::kOpen;
  double price = 70010;  // NaN: market order
  int volume = 1;
  OrderTimeCondition tc = OrderTimeCondition::kGfd;
  OrderVolumeCondition vc = OrderVolumeCondition::kAny;
};

class SimFixture : public ::testing::Test {
 protected:
  // Both instruments and their quotes are set before the account "acc" is opened. book_ points at
  // the book that sim_ returns for it.
  explicit SimFixture(MatchingOptions options = {}) : sim_(&market_, &history_, options) {
    market_.SetInstrument({"SHFE", "cu2601", 10, 5, 0.1, 2, {}});
    market_.SetInstrument({"DCE", "m2605", 1, 10, 0.08, 1.5, {}});
    market_.SetQuote(kCu, CuQuote());
    market_.SetQuote(kM, MQuote());
    book_ = &sim_.Open("acc");
  }

  // Splits the symbol at its first dot, so "SHFE.cu2601" gives exchange "SHFE" and instrument
  // "cu2601". The order is timed at now_.
  SimBook::InsertResult Place(const Order& o) {
    OrderRequest r;
    auto dot = o.symbol.find('.');
    r.exchange_id = o.symbol.substr(0, dot);
    r.instrument_id = o.symbol.substr(dot + 1);
    r.direction = o.direction;
    r.offset = o.offset;
    r.price_type = std::isnan(o.price) ? PriceType::kAny : PriceType::kLimit;
    r.limit_price = o.price;
    r.volume = o.volume;
    r.time_condition = o.tc;
    r.volume_condition = o.vc;
    return book_->InsertOrder(r, now_);
  }

  // Moves the quote of `symbol` and lets the simulator react.
  void Move(const std::string& symbol, double last, double bid, double ask) {
    SimQuote& q = market_.QuoteOf(symbol);
    q.last_price = last;
    q.bid_price1 = bid;
    q.ask_price1 = ask;
    // Each move advances the clock by half a second, so successive quotes never share a time.
    now_ += 500000000;
    sim_.OnQuote(symbol, now_);
  }

  // Checks two account identities to within 1e-6: balance rebuilt from its parts, and available as
  // balance less margin, frozen amounts and market value.
  void ExpectIdentities() const {
    const SimAccountState& a = book_->account();
    EXPECT_NEAR(a.balance,
                a.pre_balance + a.close_profit + a.position_profit - a.commission + a.premium +
                    a.market_value + a.deposit - a.withdraw,
                1e-6);
    EXPECT_NEAR(a.available,
                a.balance - a.margin - a.frozen_margin - a.frozen_premium - a.frozen_commission -
                    a.market_value,
                1e-6);
  }

  // These are declared before sim_, so both exist when the constructor hands their addresses to
  // it; the order of these members matters.
  MarketTable market_;
  vexa::history::AccountHisService history_;
  Simulator sim_;
  SimBook* book_ = nullptr;
  int64_t now_ = kNow;
};

}  // namespace simtest
