// One record of the store under one key, shared by the store, its views and
// the Python objects that show the record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexa {

// Where a node stands in one view (see NodeDbViewImpl): kept beside the
// view's maps so that re-filing a node the view already holds, or passing
// over a node it does not hold, needs no search of the view's maps.
struct ViewMark {
  const void* view = nullptr;
  const std::string* key = nullptr;  // the view's key-map entry under *key maps to this node
  bool in_contents = false;          // the view's contents entry under the node's key maps to it
  bool in_changed = false;           // the node is in the view's changed set

  bool Empty() const { return key == nullptr && !in_contents && !in_changed; }
};

// The apply path's and the views' bookkeeping of one node. It belongs to the
// node's place in its reader and views, not to the record, so a copied node
// starts without marks.
class NodeMarks {
 public:
  NodeMarks() = default;
  NodeMarks(const NodeMarks&) {}
  NodeMarks& operator=(const NodeMarks&) { return *this; }

  // A node is in few views, so a short vector searched in place is cheaper
  // than any map.
  ViewMark* Find(const void* view) {
    for (ViewMark& mark : views_) {
      if (mark.view == view) return &mark;
    }
    return nullptr;
  }
  ViewMark& Get(const void* view) {
    if (ViewMark* mark = Find(view)) return *mark;
    return Add(view);
  }
  // Forgets the view's mark once it records nothing.
  void DropIfEmpty(const void* view) {
    ViewMark* mark = Find(view);
    if (mark != nullptr && mark->Empty()) Erase(mark);
  }
  void Drop(const void* view) {
    if (ViewMark* mark = Find(view)) Erase(mark);
  }

  bool touched = false;  // the node is in its reader's touched set

 private:
  [[gnu::noinline]] ViewMark& Add(const void* view) { return views_.emplace_back(ViewMark{view}); }
  // The order of the marks does not matter.
  void Erase(ViewMark* mark) {
    *mark = views_.back();
    views_.pop_back();
  }

  std::vector<ViewMark> views_;
};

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
  // The reader's change window in which `prev_snap` was last set (see
  // Reader::OpenChangeWindow).
  uint64_t snap_window = 0;
  const std::string key;
  NodeMarks marks;  // kept by the reader and the views; see NodeMarks
};

template <typename T>
using NodePtr = std::shared_ptr<ContentNode<T>>;

// Nodes by a key that views a string owned elsewhere (the node's own key, or
// a key string held by a view).
template <typename T>
using NodeMap = std::map<std::string_view, NodePtr<T>>;

// The entries of a NodeMap by the hash of their key (which views the same
// string as the map's key).
template <typename T>
using NodeIndex = std::unordered_map<std::string_view, typename NodeMap<T>::iterator>;

// Nodes ordered by address.
template <typename T>
using NodeSet = std::set<NodePtr<T>>;

// The nodes of a touched set or a changed set: filled one node at a time
// during a step, then walked and emptied as a whole. Whether a node is in
// the set is kept by a flag of the node (its marks), so adding one is an
// append; the walk sorts the nodes by address first, the order of a NodeSet.
template <typename T>
class MarkedNodeSet {
 public:
  using value_type = NodePtr<T>;
  using iterator = typename std::vector<NodePtr<T>>::iterator;
  using const_iterator = typename std::vector<NodePtr<T>>::const_iterator;

  // Adds a node that the caller's flag shows to be absent.
  void Append(const NodePtr<T>& node) {
    nodes_.push_back(node);
    sorted_ = sorted_ && (nodes_.size() == 1 || nodes_[nodes_.size() - 2].get() < node.get());
  }
  // Removes the node when present; returns the number removed.
  std::size_t erase(const NodePtr<T>& node) {
    auto it = std::find(nodes_.begin(), nodes_.end(), node);
    if (it == nodes_.end()) return 0;
    nodes_.erase(it);  // keeps the added order
    return 1;
  }
  std::size_t count(const NodePtr<T>& node) const {
    return std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end() ? 1 : 0;
  }
  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }
  void clear() {
    nodes_.clear();
    sorted_ = true;
  }
  void swap(MarkedNodeSet& other) noexcept {
    nodes_.swap(other.nodes_);
    std::swap(sorted_, other.sorted_);
  }

  // The nodes in the order they were added, for walks whose order does not
  // matter or that want that order.
  const std::vector<NodePtr<T>>& InAddedOrder() const { return nodes_; }

  iterator begin() { return Sorted().begin(); }
  iterator end() { return nodes_.end(); }
  const_iterator begin() const { return Sorted().begin(); }
  const_iterator end() const { return nodes_.end(); }

 private:
  std::vector<NodePtr<T>>& Sorted() const {
    if (!sorted_) {
      std::sort(nodes_.begin(), nodes_.end(),
                [](const auto& a, const auto& b) { return std::less<>()(a.get(), b.get()); });
      sorted_ = true;
    }
    return nodes_;
  }

  mutable std::vector<NodePtr<T>> nodes_;
  mutable bool sorted_ = true;
};

}  // namespace vexa
