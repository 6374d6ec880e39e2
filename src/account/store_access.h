// What the accounts use of the engine and its record store: the store's first
// reader (which carries every view of this module and receives locally made
// records at once) and the identity fields of account-owned records.
#pragma once

#include <string>
#include <string_view>

#include "vexa/commands/security_trade_commands.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/store_types.h"
#include "vexa/store/data_store.h"

namespace Lumak2 {

inline vexa::NodeDb::Reader& FirstReader(vexa::NodeDb& db) {
  return *db.readers.front();
}

template <typename R>
vexa::NodeMap<R>& FirstReaderNodes(vexa::NodeDb& db) {
  return FirstReader(db).template Nodes<R>();
}

// The node of `key` in the first reader, or empty.
template <typename R>
vexa::NodePtr<R> FindNode(vexa::NodeDb& db, std::string_view key) {
  auto& nodes = FirstReaderNodes<R>(db);
  auto it = nodes.find(key);
  return it == nodes.end() ? nullptr : it->second;
}

// The key of the account a record belongs to.
template <typename R>
std::string_view UserKey(const R& record) {
  return record.user_key.view();
}

// Records made by an account carry its key as user key and user id.
template <typename R>
void SetIdentity(R& record, const std::string& account_key) {
  record.user_key = account_key;
  record.user_id = account_key;
}

}  // namespace Lumak2
