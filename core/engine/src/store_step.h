// The store side of an engine step: the records queued by the services, and
// the steps that bring them into the store's readers, move the snapshots on
// and run the views' update callbacks and the series collector.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "series_collector.h"
#include "step_errors.h"
#include "vexa/store/data_store.h"

namespace vexa::engine {

class StoreStep {
 public:
  StoreStep(NodeDb& store, sdb::SeriesGC& collector) : store_(store), collector_(collector) {}

  void Queue(std::string&& key, NodeDb::Content&& content) {
    queued_.push_back(Queued{std::move(key), std::move(content)});
  }

  // True when the step has store work: queued records, nodes touched since
  // the last step (records put in by ReplaceRecord) or collector tasks.
  bool HasWork() const { return !queued_.empty() || AnyTouched() || !collector_.tasks.empty(); }

  // Queues every record on the store and lets each reader apply it, in queue
  // order. A record whose view throws is still applied and the rest go on;
  // the first exception is kept in `errors`. Returns true when any was applied.
  bool ApplyQueued(StepErrors& errors);

  // The record types whose nodes were touched since the last rotation, bit i
  // the type of store index i, over every reader.
  uint64_t TouchedTypes() const;

  // prev_snap <- snap, snap <- latest for every touched node; empties the
  // touched sets. Returns true when any node was touched.
  bool RotateSnapshots();

  // The views' update callbacks for their changed nodes.
  void NotifyViews(StepErrors& errors);

  // Runs the tasks that the series ranges queued on the collector, and
  // gives column memory freed in bulk back to the system.
  void RunCollectorTasks(StepErrors& errors);

 private:
  void ReturnFreedColumns();
  struct Queued {
    std::string key;
    NodeDb::Content content;
  };

  bool AnyTouched() const;

  NodeDb& store_;
  sdb::SeriesGC& collector_;
  std::vector<Queued> queued_;
  std::vector<Queued> batch_;
  std::vector<std::function<void()>> running_tasks_;
};

}  // namespace vexa::engine
