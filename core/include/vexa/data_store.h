// The engine's record store: the store template over the 29 record types of
// the core library, in store order.
#pragma once

#include "store/node_db.h"
#include "vexa/records/store_types.h"

namespace vexa {

using NodeDb = NodeDbFor<StoreRecordTypes>;

}  // namespace vexa
