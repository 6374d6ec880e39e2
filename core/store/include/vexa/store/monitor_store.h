// The record store of the data monitor: the strategy's counters, its volumes
// and profits per instrument and its summed profit. Its apply path is
// compiled in store/monitor_store.cpp.
#pragma once

#include "vexa/records/extension.h"
#include "vexa/records/type_list.h"
#include "vexa/store/node_db.h"

namespace vexa {

using MonitorRecordTypes = TypeList<extension::MonitorData, extension::PositionData,
                                    extension::PositionProfitData, extension::SumProfitData>;
using MonitorStore = NodeDbFor<MonitorRecordTypes>;

}  // namespace vexa
