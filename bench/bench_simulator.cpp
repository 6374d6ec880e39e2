// Orders inserted and matched per second by the local trade simulator against
// a moving quote.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "vexa/simulator/simulator.h"

namespace {

using namespace vexa::simulator;

// The symbol joins the exchange and instrument ids given to SetInstrument and to each
// OrderRequest.
constexpr const char* kSymbol = "SHFE.cu2601";

struct Bench {
  Bench() : sim(&market, &history) {
    market.SetInstrument({"SHFE", "cu2601", 10, 5, 0.1, 2, {}});
    SimQuote& q = market.QuoteOf(kSymbol);
    // The limits lie outside the 65000 to 75000 range that Step keeps mid in, so no quote sits at
    // a limit price.
    q.upper_limit = 90000;
    q.lower_limit = 50000;
    q.bid_volume1 = q.ask_volume1 = 100;
    SetMid(70000);
    book = &sim.Open("bench");
    book->TransferMoney(1e12, true);
  }

  void SetMid(double mid) {
    SimQuote& q = market.QuoteOf(kSymbol);
    q.last_price = mid;
    q.bid_price1 = mid - 10;
    q.ask_price1 = mid + 10;
  }

  // A deterministic walk of +-10 around 70000.
  double Step(uint64_t i) {
    // The direction comes from a multiplicative hash of i, so each run walks the same path; for i
    // = 0 the hash is 0 and mid falls to 69990.
    mid += ((i * 2654435761u) >> 7) % 3 == 0 ? -10 : 10;
    if (mid < 65000 || mid > 75000) mid = 70000;
    SetMid(mid);
    // The clock advances 500 ms, counted in nanoseconds, before the simulator sees the new quote.
    now += 500000000;
    sim.OnQuote(kSymbol, now);
    return mid;
  }

  OrderRequest Request(Direction d, Offset o, double price) {
    OrderRequest r;
    r.exchange_id = "SHFE";
    r.instrument_id = "cu2601";
    r.direction = d;
    r.offset = o;
    r.limit_price = price;
    r.volume = 1;
    return r;
  }

  MarketTable market;
  vexa::history::AccountHisService history;
  Simulator sim;
  SimBook* book = nullptr;
  double mid = 70000;
  int64_t now = 1767225600000000000;
};

// Each order rests one tick inside the spread and trades when the quote
// walks onto it; every order alternates opening and closing.
void BM_InsertAndMatchMovingQuote(benchmark::State& state) {
  auto b = std::make_unique<Bench>();
  uint64_t i = 0;
  for (auto _ : state) {
    // With the clock paused, the bench is rebuilt once over 1,000 orders rest or every 200,000
    // iterations, so the book's size does not grow through the run.
    if (b->book->alive_order_count() > 1000 || i % 200000 == 199999) {
      state.PauseTiming();
      b = std::make_unique<Bench>();
      state.ResumeTiming();
    }
    double mid = b->Step(i);
    const SimPosition* p = b->book->FindPosition(kSymbol);
    // A close is chosen only while today's long lots exceed those frozen by working closes. A buy
    // then rests at mid - 10, the bid, and a sell at mid + 10, the ask.
    bool close = p && p->long_side.today - p->long_side.frozen_today > 0;
    auto r = b->book->InsertOrder(
        b->Request(close ? Direction::kSell : Direction::kBuy,
                   close ? Offset::kCloseToday : Offset::kOpen, close ? mid + 10 : mid - 10),
        b->now);
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertAndMatchMovingQuote);

// Marketable orders that trade at once: open then close.
void BM_InsertMarketable(benchmark::State& state) {
  auto b = std::make_unique<Bench>();
  uint64_t i = 0;
  for (auto _ : state) {
    if (i % 200000 == 199999) {
      state.PauseTiming();
      b = std::make_unique<Bench>();
      state.ResumeTiming();
    }
    double mid = b->Step(i);
    // Even iterations buy at the ask and odd ones sell at the bid, so each order crosses the
    // quote.
    bool close = i % 2 == 1;
    auto r = b->book->InsertOrder(
        b->Request(close ? Direction::kSell : Direction::kBuy,
                   close ? Offset::kCloseToday : Offset::kOpen, close ? mid - 10 : mid + 10),
        b->now);
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertMarketable);

// Quote moves over a book of resting orders that never trade.
void BM_QuoteMoveWithRestingOrders(benchmark::State& state) {
  Bench b;
  for (int i = 0; i < state.range(0); ++i) {
    // The resting buys at 60000 lie below the walk's 65000 floor, so they never trade, and each
    // step passes over range(0) of them.
    b.book->InsertOrder(b.Request(Direction::kBuy, Offset::kOpen, 60000), b.now);
  }
  uint64_t i = 0;
  for (auto _ : state) b.Step(i++);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QuoteMoveWithRestingOrders)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
