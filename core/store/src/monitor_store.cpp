// The apply path of the data monitor's store.
#include "vexa/store/monitor_store.h"

#include "node_db_impl.h"

namespace vexa {

// Each use makes ApplyActionContent for one monitor record type be compiled here from
// node_db_impl.h, so other users link it without the definitions.
#define VEXA_MONITOR_APPLY(T)                                                            \
  template NodePtr<T> MonitorStore::Reader::ApplyActionContent<T>(MonitorStore::Action*, \
                                                                  std::shared_ptr<T>)

VEXA_MONITOR_APPLY(extension::MonitorData);
VEXA_MONITOR_APPLY(extension::PositionData);
VEXA_MONITOR_APPLY(extension::PositionProfitData);
VEXA_MONITOR_APPLY(extension::SumProfitData);

#undef VEXA_MONITOR_APPLY

// The reader members that do not depend on the record type are compiled once for MonitorStore.
template void MonitorStore::Reader::ApplyPending();
template void MonitorStore::Reader::CommitSnapshots();
template void MonitorStore::Reader::RunUpdateCallbacks(bool);

}  // namespace vexa
