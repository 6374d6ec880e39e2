// Filtered, optionally keyed views of one record type.
//
// NodeDbViewImpl holds the nodes whose latest record passes the filter, by
// record key and (with a key function) by key-function value, the nodes
// changed in the current engine step and two callback tables. The apply path
// calls Update for every applied record of the type; the engine's end-of-step
// pass calls RunUpdateCallbacks. NodeDbView is the handle its user holds:
// callbacks are registered through it and retired when it goes.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "store/content_node.h"

namespace vexa {

template <typename T>
class NodeDbViewImpl {
 public:
  using Record = std::shared_ptr<const T>;
  using Node = NodePtr<T>;
  using Map = NodeMap<T>;
  using Set = NodeSet<T>;
  // Filters and key functions see the record by reference to its shared
  // pointer; callables taking the pointer by value convert to these types.
  using Filter = std::function<bool(const Record&)>;
  using KeyFunction = std::function<std::string(const Record&)>;
  using InsertCallback = std::function<void(Node)>;
  using UpdateCallback = std::function<void(Node, bool)>;
  template <typename Callback>
  using CallbackTable = std::map<std::string, std::pair<bool, Callback>, std::less<>>;

  NodeDbViewImpl(Filter view_filter, KeyFunction view_key_function)
      : filter(std::move(view_filter)), key_function(std::move(view_key_function)) {}
  NodeDbViewImpl(const NodeDbViewImpl&) = delete;
  NodeDbViewImpl& operator=(const NodeDbViewImpl&) = delete;
  virtual ~NodeDbViewImpl() = default;

  // Fills a new, empty view from a reader's node map. Runs no callback.
  void Init(const Map& nodes) {
    for (const auto& [key, node] : nodes) {
      const Record& latest = node->latest;
      if (!latest || (filter && !filter(latest))) continue;
      File(node, latest);
    }
  }

  // Files one node anew after a record was applied to it: `latest` holds the
  // applied record, `notified` the one the views saw last. The caller keeps
  // the node alive for the call (apply holds it), so it is passed by
  // reference: no reference-count traffic per view.
  void Update(const Node& node) {
    const Record& latest = node->latest;
    if (!latest) {
      if (!node->notified) return;
      changed.erase(node);
      if (RemoveContents(node) && key_function) RemoveKey(node, node->notified);
      return;
    }
    const bool latest_passes = !filter || filter(latest);
    if (latest_passes) {
      File(node, latest);
    } else if (RemoveContents(node) && key_function) {
      // A node outside the contents map has no key entry either (its key
      // entry left together with its contents entry).
      RemoveKey(node, latest);
    }
    // The filter is a pure test, so slots already decided need no second
    // call, and an empty callback table needs no decision.
    const bool tell_insert = !insert_callbacks.empty() && (latest_passes || Passes(node->notified));
    const bool mark_changed = latest_passes || Passes(node->snap);
    std::exception_ptr failure;
    if (tell_insert) failure = RunInsertCallbacks(node);
    if (mark_changed) changed.insert(node);
    if (failure) std::rethrow_exception(failure);
  }

  // End-of-step pass for this view: every alive update callback is called
  // with every node of the changed set and `flag`; dead callbacks are
  // removed first and a callback retired during the pass is not called
  // again. The changed set is emptied even when a callback throws; its nodes
  // then stay in second_set until the next pass, so that change tests can
  // ask what changed in the latest update. The first exception is rethrown
  // after all calls were made.
  void RunUpdateCallbacks(bool flag) {
    std::erase_if(update_callbacks, [](const auto& entry) { return !entry.second.first; });
    Set nodes;
    nodes.swap(changed);
    std::exception_ptr failure;
    if (!update_callbacks.empty()) {
      for (const Node& node : nodes) {
        for (auto it = update_callbacks.begin(); it != update_callbacks.end(); ++it) {
          if (!it->second.first) continue;
          try {
            it->second.second(node, flag);
          } catch (...) {
            if (!failure) failure = std::current_exception();
          }
        }
      }
    }
    // Kept only after the callbacks ran: a callback that steps the engine
    // again must not see the set it is being iterated over replaced.
    second_set = std::move(nodes);
    if (failure) std::rethrow_exception(failure);
  }

  // The nodes that the latest end-of-step pass served: what changed in the
  // latest update that applied records.
  const Set& LatestChanges() const { return second_set; }

  // The record map handed to users: by key-function value when the view has
  // a key function, else by record key.
  Map& Contents() { return key_function ? key_map : contents; }

  Filter filter;
  KeyFunction key_function;
  Map contents;                                    // by record key (views node->key)
  Map key_map;                                     // by key-function value (views key_strings)
  std::set<std::string, std::less<>> key_strings;  // owns the key map's keys
  Set changed;                                     // nodes for the end-of-step pass
  Set second_set;                                  // changed set of the latest pass
  CallbackTable<InsertCallback> insert_callbacks;
  CallbackTable<UpdateCallback> update_callbacks;

 private:
  bool Passes(const Record& record) const { return record && (!filter || filter(record)); }

  // Puts the node into the contents map and, with a key function, into the
  // key map under the key of `record`.
  void File(const Node& node, const Record& record) {
    FileUnder(contents, node->key, node);
    if (!key_function) return;
    auto stored = key_strings.insert(key_function(record)).first;
    FileUnder(key_map, *stored, node);
  }

  // An entry's key must view storage that lives as long as the entry: a
  // replaced entry is erased and inserted anew so that its key views the
  // given string rather than the previous node's.
  static void FileUnder(Map& map, std::string_view key, const Node& node) {
    auto [it, inserted] = map.try_emplace(key, node);
    if (inserted || it->second == node) return;
    map.erase(it);
    map.emplace(key, node);
  }

  // Removes the node's contents entry; true when it was there.
  bool RemoveContents(const Node& node) {
    auto it = contents.find(std::string_view(node->key));
    if (it == contents.end() || it->second != node) return false;
    contents.erase(it);
    return true;
  }

  // Removes the key entry of `record` only when it maps to this node, so that
  // another node filed under the same value keeps its entry and key string.
  void RemoveKey(const Node& node, const Record& record) {
    const std::string key = key_function(record);
    auto it = key_map.find(std::string_view(key));
    if (it == key_map.end() || it->second != node) return;
    key_map.erase(it);
    key_strings.erase(key);
  }

  // Calls the alive insert callbacks in id order and drops dead ones. Every
  // alive callback is called even when an earlier one throws; the first
  // exception is returned for the caller to rethrow.
  std::exception_ptr RunInsertCallbacks(const Node& node) {
    std::exception_ptr failure;
    for (auto it = insert_callbacks.begin(); it != insert_callbacks.end();) {
      if (!it->second.first) {
        it = insert_callbacks.erase(it);
        continue;
      }
      try {
        it->second.second(node);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      ++it;
    }
    return failure;
  }
};

template <typename T>
class NodeDbView {
 public:
  using Impl = NodeDbViewImpl<T>;
  using Map = typename Impl::Map;

  explicit NodeDbView(std::shared_ptr<Impl> view_impl) : impl(std::move(view_impl)) {}
  NodeDbView(const NodeDbView&) = delete;
  NodeDbView& operator=(const NodeDbView&) = delete;

  // Retires the callbacks registered through this handle only: their alive
  // flags are cleared and the tables drop them the next time they run.
  virtual ~NodeDbView() {
    Retire(impl->insert_callbacks, insert_callback_ids);
    Retire(impl->update_callbacks, update_callback_ids);
  }

  // The live record map; valid while this handle is held.
  Map& GetContents() { return impl->Contents(); }
  const Map& GetContents() const { return impl->Contents(); }

  void AddUpdateCallback(const std::string& id, typename Impl::UpdateCallback callback) {
    impl->update_callbacks.insert_or_assign(id, std::pair(true, std::move(callback)));
    update_callback_ids.insert(id);
  }

  void AddInsertCallback(const std::string& id, typename Impl::InsertCallback callback) {
    impl->insert_callbacks.insert_or_assign(id, std::pair(true, std::move(callback)));
    insert_callback_ids.insert(id);
  }

  const std::shared_ptr<Impl>& GetImpl() const { return impl; }

  std::shared_ptr<Impl> impl;
  std::set<std::string> insert_callback_ids;
  std::set<std::string> update_callback_ids;

 private:
  template <typename Table>
  static void Retire(Table& table, const std::set<std::string>& ids) {
    for (const std::string& id : ids) {
      auto it = table.find(id);
      if (it != table.end()) it->second.first = false;
    }
  }
};

}  // namespace vexa
