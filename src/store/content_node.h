// One record of the store under one key, shared by the store, its views and
// the Python objects that show the record.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace vexa {

template <typename T>
struct ContentNode {
  using Slot = std::shared_ptr<const T>;

  explicit ContentNode(std::string_view node_key) : key(node_key) {}

  // The slot type handed to the snapshot readers of the record classes.
  Slot Snap() const { return snap; }

  Slot latest;     // as last applied; empty once the record was deleted
  Slot notified;   // as of the last finished view notification
  Slot snap;       // engine snapshot of the current step
  Slot prev_snap;  // engine snapshot of the previous step
  Slot spare;      // kept by the engine
  const std::string key;
};

template <typename T>
using NodePtr = std::shared_ptr<ContentNode<T>>;

// Nodes by a key that views a string owned elsewhere (the node's own key, or
// a key string held by a view).
template <typename T>
using NodeMap = std::map<std::string_view, NodePtr<T>>;

// Nodes ordered by address.
template <typename T>
using NodeSet = std::set<NodePtr<T>>;

}  // namespace vexa
