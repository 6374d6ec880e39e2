// The record store over the 29 store record types. Its apply path is
// compiled in store/record_store.cpp; users link it from the store library.
#pragma once

#include "vexa/records/store_types.h"
#include "vexa/store/node_db.h"

namespace vexa {

using NodeDb = NodeDbFor<StoreRecordTypes>;

// Locally made futures orders, positions and accounts go through the replace
// check when the store's flag is set; securities orders never do.
template <>
inline constexpr bool kReplaceChecked<future::Order> = true;
template <>
inline constexpr bool kReplaceChecked<future::Position> = true;
template <>
inline constexpr bool kReplaceChecked<future::Account> = true;

static_assert(NodeDb::kTypeCount == 29);
static_assert(NodeDb::kIndex<future::CusCombinePosition> ==
              kStoreIndex<future::CusCombinePosition>);
static_assert(NodeDb::kIndex<security::Order> == 21);

}  // namespace vexa
