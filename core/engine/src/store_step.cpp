#include "store_step.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <tuple>
#include <variant>

#include "vexa/base/freed_memory.h"

namespace vexa::engine {

bool StoreStep::ApplyQueued(StepErrors& errors) {
  if (queued_.empty()) return false;
  // Records queued by callbacks during this apply wait for the next call.
  batch_.swap(queued_);
  for (Queued& queued : batch_) {
    store_.Enqueue(std::move(queued.key), std::move(queued.content));
  }
  batch_.clear();
  for (const auto& reader : store_.readers) {
    // A throwing view ends ApplyPending after its record was fully applied;
    // the reader then goes on with the next record.
    for (;;) {
      try {
        reader->ApplyPending();
        break;
      } catch (...) {
        errors.KeepCurrent();
      }
    }
  }
  store_.FreeAppliedActions();
  return true;
}

bool StoreStep::AnyTouched() const {
  for (const auto& reader : store_.readers) {
    if (reader->AnyTouched()) return true;
  }
  return false;
}

uint64_t StoreStep::TouchedTypes() const {
  uint64_t touched = 0;
  for (const auto& reader : store_.readers) touched |= reader->touched_types;
  return touched;
}

bool StoreStep::RotateSnapshots() {
  if (!AnyTouched()) return false;
  for (const auto& reader : store_.readers) reader->CommitSnapshots();
  return true;
}

void StoreStep::NotifyViews(StepErrors& errors) {
  // The flag tells the callbacks that they run in the engine's end-of-step pass.
  for (const auto& reader : store_.readers) {
    errors.Run([&] { reader->RunUpdateCallbacks(true); });
  }
}

void StoreStep::RunCollectorTasks(StepErrors& errors) {
  if (!collector_.tasks.empty()) {
    // Tasks queued while these run wait for the next step. The two lists
    // trade their storage, so that a steady step allocates none.
    running_tasks_.swap(collector_.tasks);
    for (auto& task : running_tasks_) errors.Run(task);
    running_tasks_.clear();
  }
  // Also what arrays over old windows freed since the last step.
  ReturnFreedColumns();
}

void StoreStep::ReturnFreedColumns() {
  std::atomic<std::size_t>& freed = sdb::FreedColumnBytes();
  if (freed.load(std::memory_order_relaxed) < sdb::kReturnFreedColumnBytes) return;
  freed.store(0, std::memory_order_relaxed);
  ReturnFreedMemory();
}

}  // namespace vexa::engine
