// The engine's record store: the store template over the 29 record types of
// the core library, in store order.
#pragma once

#if __has_include("store/record_store.h")
#include "store/record_store.h"
#else
#include "store/node_db.h"
#include "vexa/records/store_types.h"

namespace vexa {

using NodeDb = NodeDbFor<StoreRecordTypes>;

}  // namespace vexa
#endif
