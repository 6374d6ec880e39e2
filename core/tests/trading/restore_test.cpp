// An account restored from its records (account, positions, trades) holds the
// same money and the same lots as the account it was saved from: today's lots
// one by one with their own prices, the history lots with the same costs, so
// that later closes take the same profit.
// SHFE.cu2601: multiple 5, margin 10%, fee 2.
#include <map>
#include <string>
#include <vector>

#include "sim_records.h"
#include "simulator/sim_fixture.h"
#include "vexa/trading/sim_restore.h"

namespace simtest {
namespace {

// The records a journal keeps of one account.
class RecordKeeper : public SimSink {
 public:
  void OnTrade(const SimTrade& t) override {
    trades.push_back(*vexa::trading::TradeRecord("acc", t));
  }
  void OnPosition(const SimPosition& p) override { positions[p.Symbol()] = p; }
  void OnAccount(const SimAccountState& a) override { account = a; }

  vexa::trading::SavedAccount Saved() const {
    vexa::trading::SavedAccount saved;
    saved.account = *vexa::trading::AccountRecord("acc", account);
    for (const auto& [symbol, p] : positions) {
      saved.positions.push_back(*vexa::trading::PositionRecord("acc", p, nullptr));
    }
    saved.trades = trades;
    return saved;
  }

  std::vector<vexa::future::Trade> trades;
  std::map<std::string, SimPosition> positions;
  SimAccountState account;
};

struct Step {
  Direction direction;
  Offset offset;
  double price;
  int volume;
  double settle_first = kNaN;  // settles the day at this price before the trade
  int unit = 0;                // the order's trading unit
};

void ExpectSameSide(const PositionSide& a, const PositionSide& b) {
  EXPECT_EQ(a.today, b.today);
  EXPECT_EQ(a.his, b.his);
  EXPECT_NEAR(a.open_cost_today, b.open_cost_today, 1e-6);
  EXPECT_NEAR(a.open_cost_his, b.open_cost_his, 1e-6);
  EXPECT_NEAR(a.position_cost_his, b.position_cost_his, 1e-6);
  std::vector<std::pair<int, double>> today_a, today_b;
  for (const Lot& l : a.lots) {
    if (l.today) today_a.emplace_back(l.volume, l.open_price);
  }
  for (const Lot& l : b.lots) {
    if (l.today) today_b.emplace_back(l.volume, l.open_price);
  }
  EXPECT_EQ(today_a, today_b);
}

void ExpectSameAccount(const SimAccountState& a, const SimAccountState& b) {
  for (auto field :
       {&SimAccountState::pre_balance, &SimAccountState::balance, &SimAccountState::available,
        &SimAccountState::margin, &SimAccountState::close_profit, &SimAccountState::commission,
        &SimAccountState::position_profit, &SimAccountState::float_profit}) {
    EXPECT_NEAR(a.*field, b.*field, 1e-6);
  }
}

class RestoreTest : public SimFixture {
 protected:
  void Run(SimBook& book, const Step& s) {
    if (IsSet(s.settle_first)) {
      market_.QuoteOf(kCu).settlement = s.settle_first;
      book.Settle(kNow, now_);
      market_.QuoteOf(kCu).settlement = kNaN;
    }
    Move(kCu, s.price, s.price, s.price);
    OrderRequest r;
    r.exchange_id = "SHFE";
    r.instrument_id = "cu2601";
    r.direction = s.direction;
    r.offset = s.offset;
    r.limit_price = s.price;
    r.volume = s.volume;
    r.unit_id = s.unit;
    auto done = book.InsertOrder(r, now_);
    ASSERT_EQ(done.error, nullptr);
    ASSERT_EQ(done.order->volume_left, 0);
  }
};

TEST_F(RestoreTest, RestoredAccountHoldsTheSameLotsAndMoney) {
  constexpr Direction kBuy = Direction::kBuy, kSell = Direction::kSell;
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step after;  // a close on both accounts
  };
  const Case cases[] = {
      {"today's lots at three prices, the oldest closed",
       {{kBuy, Offset::kOpen, 70200, 1},
        {kBuy, Offset::kOpen, 70180, 2},
        {kBuy, Offset::kOpen, 70250, 1},
        {kSell, Offset::kCloseToday, 70170, 2}},
       {kSell, Offset::kCloseToday, 70300, 1}},
      {"history lots, partly closed, and today's on top",
       {{kBuy, Offset::kOpen, 70200, 1},
        {kBuy, Offset::kOpen, 70000, 2},
        {kBuy, Offset::kOpen, 70300, 2, 70100},
        {kSell, Offset::kClose, 70150, 1}},
       {kSell, Offset::kClose, 70400, 2}},
      {"a short side",
       {{kSell, Offset::kOpen, 70200, 2},
        {kSell, Offset::kOpen, 70100, 1},
        {kBuy, Offset::kCloseToday, 70150, 1}},
       {kBuy, Offset::kCloseToday, 70050, 1}},
      // The position is the account's whole, labelled with its first order's
      // unit: the opening trades of every unit give today's lots.
      {"orders of several trading units, history lots below",
       {{kBuy, Offset::kOpen, 70200, 1, kNaN, 1},
        {kBuy, Offset::kOpen, 70000, 1, 70100, 2},
        {kBuy, Offset::kOpen, 70400, 1, kNaN, 3}},
       {kSell, Offset::kCloseToday, 70500, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator original(&market_, nullptr);
    SimBook& book = original.Open("acc");
    RecordKeeper keeper;
    for (const Step& s : c.before) {
      Run(book, s);
      book.Drain(keeper);
    }
    Simulator restarted(&market_, nullptr);
    SimBook& restored = restarted.Open("acc");
    const vexa::trading::SavedAccount saved = keeper.Saved();
    std::vector<SimPosition> positions;
    for (const auto& record : saved.positions) {
      positions.push_back(vexa::trading::PositionFromRecord(record, saved.trades, 5));
    }
    restored.Restore(vexa::trading::AccountFromRecord(saved.account), positions);

    ExpectSameAccount(restored.account(), book.account());
    const SimPosition* was = book.FindPosition(kCu);
    const SimPosition* is = restored.FindPosition(kCu);
    ASSERT_TRUE(was && is);
    ExpectSameSide(is->long_side, was->long_side);
    ExpectSameSide(is->short_side, was->short_side);

    Run(book, c.after);
    Run(restored, c.after);
    ExpectSameAccount(restored.account(), book.account());
  }
}

}  // namespace
}  // namespace simtest
