// Aggregating view: folds the source records of one type into merged records,
// one per merged key, through three functions of its owner (key function,
// filter, merge function). The view keeps the bookkeeping: merged nodes, the
// sources behind each merged node, the merged nodes changed since the owner
// last looked, and per source node the merged node it left and joined.
//
// Merged records are copy-on-write: every merge and split works on a fresh
// record, so a record object anyone already holds never changes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vexa/store/content_node.h"
#include "vexa/store/view_gone_signal.h"

namespace vexa {

// The working record of the first merge of a key. Specialised for record
// types whose default construction is not the neutral start of a sum.
template <typename T>
struct AdvanceViewSeed {
  static std::shared_ptr<T> Make() { return std::make_shared<T>(); }
};

template <typename T>
class NodeDbAdvanceView {
 public:
  using Record = std::shared_ptr<const T>;
  using Node = NodePtr<T>;
  using Map = NodeMap<T>;
  using Set = NodeSet<T>;
  using KeyFunction = std::function<std::string(const Record&)>;
  // Called with the merged node, the working record, the source record and
  // true to merge or false to split; edits the working record in place.
  using MergeFunction = std::function<void(Node, T*, const T*, bool&)>;
  using Filter = std::function<bool(const Record&)>;

  struct SourceNodeCommitChange {
    Node node_left;    // merged node left at the first change of the period
    Node node_joined;  // merged node joined at the latest change
  };

  NodeDbAdvanceView(KeyFunction view_key_function, MergeFunction view_merge_function,
                    Filter view_filter = {})
      : key_function(std::move(view_key_function)),
        merge_function(std::move(view_merge_function)),
        filter(std::move(view_filter)) {}
  NodeDbAdvanceView(const NodeDbAdvanceView&) = delete;
  NodeDbAdvanceView& operator=(const NodeDbAdvanceView&) = delete;

  // Adds one source record to the merged node of its key (made when absent).
  // A new merged node enters the merged-node map only once its first merge
  // has succeeded, so no node without a record is ever found by key.
  Node MergeContent(Record record) {
    const std::string key = key_function(record);
    auto it = merged_nodes.find(std::string_view(key));
    bool flag = true;
    if (it == merged_nodes.end()) {
      Node node = std::make_shared<ContentNode<T>>(key);
      std::shared_ptr<T> work = AdvanceViewSeed<T>::Make();
      merge_function(node, work.get(), record.get(), flag);
      node->latest = std::move(work);
      merged_nodes.emplace(std::string_view(node->key), node);
      return node;
    }
    Node node = it->second;
    auto work = std::make_shared<T>(*node->latest);
    merge_function(node, work.get(), record.get(), flag);
    node->latest = std::move(work);
    return node;
  }

  // Takes one source record out of the merged node of its key; empty when no
  // merged node has that key.
  Node SplitContent(Record record) {
    auto it = merged_nodes.find(std::string_view(key_function(record)));
    if (it == merged_nodes.end()) return nullptr;
    Node node = it->second;
    auto work = std::make_shared<T>(*node->latest);
    bool flag = false;
    merge_function(node, work.get(), record.get(), flag);
    node->latest = std::move(work);
    return node;
  }

  // Re-files one source node after a record was applied to it: the record
  // the views saw last (`notified`) is split out, the new one (`latest`)
  // merged in.
  void Update(const Node& node) {
    Node split;
    Node merged;
    if (Passes(node->notified)) split = SplitContent(node->notified);
    if (Passes(node->latest)) merged = MergeContent(node->latest);
    if (split && split != merged) {
      split->notified = split->latest;
      sources[split].erase(node);
      changed.insert(split);
    }
    if (merged) {
      merged->notified = merged->latest;
      sources[merged].insert(node);
      changed.insert(merged);
    }
    auto it = commit_changes.find(node);
    if (it != commit_changes.end()) {
      it->second.node_joined = merged;
    } else if (split || merged) {
      commit_changes.emplace(node, SourceNodeCommitChange{std::move(split), std::move(merged)});
    }
  }

  KeyFunction key_function;
  MergeFunction merge_function;
  Filter filter;
  Map merged_nodes;                                       // merged nodes by merged key
  Set changed;                                            // consumed by the owner
  std::map<Node, Set> sources;                            // merged node -> its source nodes
  std::map<Node, SourceNodeCommitChange> commit_changes;  // consumed by the owner
  ViewGoneSignal gone;  // raised for the reader that registered the view

 private:
  bool Passes(const Record& record) const { return record && (!filter || filter(record)); }
};

}  // namespace vexa
