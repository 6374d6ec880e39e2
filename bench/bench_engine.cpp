// Engine step costs: an empty non-blocking step, and a step that applies
// 1,000 records to a store with 10 views of their type (half of them filter
// every other record out) and runs the views' update callbacks.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/md.h"

namespace {

using Exchange = vexa::md::Exchange;

// Each benchmark builds its own engine with default options and closes it at its end, so no state
// carries from one benchmark to the next.
std::shared_ptr<vexa::LkApi> MakeEngine() {
  return vexa::CreateEngine(vexa::LkApiOptions{}, nullptr, {});
}

void BM_EmptyRunOnce(benchmark::State& state) {
  auto api = MakeEngine();
  // DoNotOptimize keeps each step's result from being discarded, and one item is counted per step.
  for (auto _ : state) benchmark::DoNotOptimize(api->RunOnce(0));
  state.SetItemsProcessed(state.iterations());
  api->Close();
}
BENCHMARK(BM_EmptyRunOnce);

void BM_StepApplying1000RecordsWith10Views(benchmark::State& state) {
  constexpr int kRecords = 1000;
  constexpr int kViews = 10;
  auto api = MakeEngine();
  // Apply is reached through EngineContext, not through LkApi; this reference dynamic_cast throws
  // std::bad_cast if the engine is not one.
  auto& context = dynamic_cast<vexa::EngineContext&>(*api);
  auto store = api->GetDataStore();

  std::vector<std::shared_ptr<vexa::NodeDbView<Exchange>>> views;
  int64_t callbacks = 0;
  for (int i = 0; i < kViews; ++i) {
    vexa::NodeDbViewImpl<Exchange>::Filter filter;
    // Even-numbered views keep an empty Filter. Odd ones test the last character of name, and a
    // digit's character code has the digit's parity, so only records of even i pass: "17" ends in
    // '7' and is filtered out.
    if (i % 2 == 1) {
      filter = [](const std::shared_ptr<const Exchange>& r) { return r->name.back() % 2 == 0; };
    }
    views.push_back(store->CreateView<Exchange>(filter));
    views.back()->AddUpdateCallback(std::to_string(i), [&callbacks](auto, bool) { ++callbacks; });
  }
  std::vector<std::string> keys;
  std::vector<std::shared_ptr<Exchange>> records;
  for (int i = 0; i < kRecords; ++i) {
    keys.push_back("EX" + std::to_string(i));
    auto record = std::make_shared<Exchange>();
    record->exchange_id = keys.back();
    record->name = std::to_string(i);
    records.push_back(std::move(record));
  }

  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) context.Apply(keys[i], records[i]);
    benchmark::DoNotOptimize(api->RunOnce(0));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["callbacks_per_step"] =
      benchmark::Counter(static_cast<double>(callbacks) / state.iterations());
  // The views are dropped before Close, while the counter their callbacks capture by reference is
  // still alive.
  views.clear();
  api->Close();
}
BENCHMARK(BM_StepApplying1000RecordsWith10Views)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
