// Store hot paths: applying records through a reader with views, and taking
// and releasing series windows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "vexa/store/record_store.h"
#include "vexa/store/series_columns.h"

namespace {

using vexa::future::Order;

constexpr int kStepEvery = 1000;  // applies per engine step

// Applies order records under state.range(1) keys through the first reader, whose
// store has `views` anonymous order views: half of them keep the records'
// account, half another one. Every kStepEvery applies the end-of-step work
// runs (snapshots and update callbacks), as the engine step does.
void BM_ApplyOrders(benchmark::State& state) {
  const int view_count = static_cast<int>(state.range(0));
  const int kKeys = static_cast<int>(state.range(1));
  vexa::NodeDb db;
  auto reader = db.AddReader();
  std::vector<std::shared_ptr<vexa::NodeDbView<Order>>> views;
  int updates = 0;
  for (int i = 0; i < view_count; ++i) {
    const std::string account = i % 2 == 0 ? "sim" : "other";
    views.push_back(reader->CreateView<Order>(
        [account](const std::shared_ptr<const Order>& o) { return o->user_key.str() == account; },
        i == 0 ? vexa::NodeDbViewImpl<Order>::KeyFunction(
                     [](const std::shared_ptr<const Order>& o) { return o->order_id; })
               : nullptr));
    views.back()->AddUpdateCallback("1", [&updates](auto, bool) { ++updates; });
  }
  std::vector<std::unique_ptr<vexa::NodeDb::Action>> actions;
  std::vector<std::shared_ptr<Order>> records;
  for (int i = 0; i < kKeys; ++i) {
    auto order = std::make_shared<Order>();
    order->user_key = "sim";
    order->order_id = "order-" + std::to_string(i);
    order->exchange_id = "SHFE";
    order->instrument_id = "cu2601";
    auto changed = std::make_shared<Order>(*order);
    changed->limit_price = 1;
    records.push_back(order);
    records.push_back(changed);
    actions.push_back(std::make_unique<vexa::NodeDb::Action>());
    actions.back()->key = order->GetKey();
  }
  int i = 0;
  for (auto _ : state) {
    const int k = i % kKeys;
    auto node = reader->ApplyActionContent(actions[k].get(), records[2 * k + (i / kKeys) % 2]);
    benchmark::DoNotOptimize(node);
    if (++i % kStepEvery == 0) {
      reader->CommitSnapshots();
      reader->RunUpdateCallbacks(false);
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["updates"] = updates;
}
BENCHMARK(BM_ApplyOrders)->ArgNames({"views", "keys"})->ArgsProduct({{0, 10}, {100, 1000}});

// A tick window of 200 rows re-taken at the same rows: get, then release.
void BM_WindowGetReleaseSteady(benchmark::State& state) {
  vexa::sdb::SeriesGC collector;
  vexa::sdb::TickRange range(&collector);
  auto held = range.get(0, 200, false);  // keeps the cluster alive
  benchmark::DoNotOptimize(held);
  for (auto _ : state) {
    auto window = range.get(0, 200, false);
    benchmark::DoNotOptimize(window);
    range.release(0, 200);
  }
  range.release(0, 200);
  collector.RunTasks();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowGetReleaseSteady);

// A series wrapper's update: the tick window slides on by one row (new window
// first, then the old one released); crossing a block boundary merges
// storage, and the collector runs once per 1,024 rows.
void BM_WindowSlide(benchmark::State& state) {
  vexa::sdb::SeriesGC collector;
  vexa::sdb::TickRange range(&collector);
  vexa::sdb::TickRange::Reader reader;
  range.add_reader(&reader);
  constexpr int32_t kLength = 200;
  for (auto _ : state) {
    const int32_t first = reader.last - kLength + 1;
    const int32_t last = reader.last + 1;
    auto window = range.get(first, last, false);
    if (reader.first != reader.last) range.release(reader.first, reader.last);
    reader.window = window;
    reader.first = first;
    reader.last = last;
    if (last % vexa::sdb::kBlockRows == 0) collector.RunTasks();
  }
  range.release(reader.first, reader.last);
  range.remove_reader(&reader);
  collector.RunTasks();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowSlide);

}  // namespace

BENCHMARK_MAIN();
