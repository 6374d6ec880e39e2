// Filtered, optionally keyed views of one record type.
//
// NodeDbViewImpl holds the nodes whose latest record passes the filter, by
// record key and (with a key function) by key-function value, the nodes
// changed in the current engine step and two callback tables. The apply path
// calls Update for every applied record of the type; the engine's end-of-step
// pass calls RunUpdateCallbacks. NodeDbView is the handle its user holds:
// callbacks are registered through it and retired when it goes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "vexa/store/content_node.h"
#include "vexa/store/view_gone_signal.h"

namespace vexa {

template <typename T>
class NodeDbViewImpl {
 public:
  using Record = std::shared_ptr<const T>;
  using Node = NodePtr<T>;
  using Map = NodeMap<T>;
  using Set = MarkedNodeSet<T>;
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
  // Every node that carries a mark of this view is in one of its maps or
  // its changed set.
  virtual ~NodeDbViewImpl() {
    for (const auto& [key, node] : contents) node->marks.Drop(this);
    for (const auto& [key, node] : key_map) node->marks.Drop(this);
    for (const Node& node : changed.InAddedOrder()) node->marks.Drop(this);
  }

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
  //
  // The node's mark of this view says where the node stands, so the maps
  // are searched only when the node joins or leaves them. The mark is looked
  // up again after every call of outside code (filter, key function,
  // callbacks), which may apply records itself.
  void Update(const Node& node) {
    const Record& latest = node->latest;
    if (!latest) {
      if (node->notified) Forget(node);
      return;
    }
    const bool latest_passes = !filter || filter(latest);
    if (latest_passes) {
      File(node, latest);
    } else {
      Remove(node, latest);
    }
    // The filter is a pure test, so a slot holding the record already
    // decided needs no second call, and an empty callback table needs no
    // decision.
    const bool tell_insert =
        !insert_callbacks.empty() && (latest_passes || Passes(node->notified, latest));
    const bool mark_changed = latest_passes || Passes(node->snap, latest);
    std::exception_ptr failure;
    if (tell_insert) failure = RunInsertCallbacks(node);
    if (mark_changed) MarkChanged(node);
    if (failure) std::rethrow_exception(failure);
  }

  // Whether the pass has work here: a changed node, or a node of the latest
  // pass to forget. A pass may leave a view without work alone (its dead
  // callbacks then wait for a pass with work).
  bool PassDue() const { return !changed.empty() || !second_set.empty(); }

  // End-of-step pass for this view: every alive update callback is called
  // with every node of the changed set (in the order the nodes first changed
  // in the step) and `flag`; dead callbacks are removed first and a callback
  // retired during the pass is not called again. The changed set is emptied
  // even when a callback throws; its nodes then stay in second_set until the
  // next pass, so that change tests can ask what changed in the latest
  // update. The first exception is rethrown after all calls were made.
  // `window` is the reader's change window: passes of one window (not 0)
  // add their nodes to second_set, a pass of another window starts it anew.
  void RunUpdateCallbacks(bool flag, uint64_t window = 0) {
    std::erase_if(update_callbacks, [](const auto& entry) { return !entry.second.first; });
    const bool joins = window != 0 && window == window_;
    window_ = window;
    if (changed.empty()) {
      // Nothing to call back: the pass only records that nothing changed.
      if (!joins) second_set.clear();
      return;
    }
    Set nodes;
    nodes.swap(changed);
    for (const Node& node : nodes.InAddedOrder()) {
      if (ViewMark* mark = node->marks.Find(this)) {
        mark->in_changed = false;
        node->marks.DropIfEmpty(this);
      }
    }
    std::exception_ptr failure;
    if (!update_callbacks.empty()) {
      for (const Node& node : nodes.InAddedOrder()) {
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
    // again must not see the set it is being iterated over replaced. The
    // storage of the previous pass's nodes serves the next step unless a
    // callback filled the changed set anew.
    if (joins && !second_set.empty()) {
      JoinLatest(nodes);
    } else {
      second_set.swap(nodes);
    }
    nodes.clear();
    if (changed.empty()) changed.swap(nodes);
    if (failure) std::rethrow_exception(failure);
  }

  // The nodes that the latest end-of-step pass served: what changed in the
  // latest update that applied records.
  const Set& LatestChanges() const { return second_set; }

  // The record map handed to users: by key-function value when the view has
  // a key function, else by record key.
  Map& Contents() { return key_function ? key_map : contents; }

  // The maps and the changed set are changed only by the members of this
  // class, which keep the nodes' marks of the view in step with them.
  Filter filter;
  KeyFunction key_function;
  Map contents;                                    // by record key (views node->key)
  Map key_map;                                     // by key-function value (views key_strings)
  std::set<std::string, std::less<>> key_strings;  // owns the key map's keys
  Set changed;                                     // nodes for the end-of-step pass
  Set second_set;                                  // changed set of the latest pass
  CallbackTable<InsertCallback> insert_callbacks;
  CallbackTable<UpdateCallback> update_callbacks;
  ViewGoneSignal gone;  // raised for the reader that registered the view

 private:
  // Adds the nodes of a later pass of the same window to second_set, each
  // node once.
  void JoinLatest(const Set& nodes) {
    std::unordered_set<const void*> present;
    present.reserve(second_set.size());
    for (const Node& node : second_set.InAddedOrder()) present.insert(node.get());
    for (const Node& node : nodes.InAddedOrder()) {
      if (present.insert(node.get()).second) second_set.Append(node);
    }
  }

  uint64_t window_ = 0;  // the change window of the latest pass

  bool Passes(const Record& record) const { return record && (!filter || filter(record)); }
  // `latest` failed the filter: a slot holding the same record fails too.
  bool Passes(const Record& slot, const Record& latest) const {
    return slot != latest && Passes(slot);
  }

  // Puts the node into the contents map and, with a key function, into the
  // key map under the key of `record`.
  void File(const Node& node, const Record& record) {
    ViewMark* mark = &node->marks.Get(this);
    if (!mark->in_contents) {
      FileUnder(contents, node->key, node, [this](const Node& old) {
        if (ViewMark* old_mark = old->marks.Find(this)) old_mark->in_contents = false;
        old->marks.DropIfEmpty(this);
      });
      mark = &node->marks.Get(this);
      mark->in_contents = true;
    }
    if (!key_function) return;
    std::string key = key_function(record);
    mark = &node->marks.Get(this);
    if (mark->key != nullptr && *mark->key == key) return;  // filed under this key already
    const std::string& stored = *key_strings.insert(std::move(key)).first;
    FileUnder(key_map, stored, node, [this, &stored](const Node& old) {
      ViewMark* old_mark = old->marks.Find(this);
      if (old_mark != nullptr && old_mark->key == &stored) old_mark->key = nullptr;
      old->marks.DropIfEmpty(this);
    });
    node->marks.Get(this).key = &stored;
  }

  // An entry's key must view storage that lives as long as the entry: a
  // replaced entry is erased and inserted anew so that its key views the
  // given string rather than the previous node's. `displaced` is told the
  // node whose entry was replaced.
  template <typename Displaced>
  static void FileUnder(Map& map, std::string_view key, const Node& node, Displaced&& displaced) {
    auto [it, inserted] = map.try_emplace(key, node);
    if (inserted || it->second == node) return;
    displaced(it->second);
    const auto hint = map.erase(it);
    map.emplace_hint(hint, key, node);
  }

  // The node's record failed the filter: it leaves the contents map and,
  // with a key function, the key map under the key of `record`. A node
  // outside the contents map has no key entry either (its key entry left
  // together with its contents entry).
  void Remove(const Node& node, const Record& record) {
    if (!RemoveContents(node)) return;
    if (key_function) RemoveKey(node, record);
    node->marks.DropIfEmpty(this);
  }

  // The node's record was deleted: it leaves the changed set, the contents
  // map and the key map (under the key of the record the views saw last).
  void Forget(const Node& node) {
    ViewMark* mark = node->marks.Find(this);
    if (mark == nullptr) return;
    if (mark->in_changed) {
      changed.erase(node);
      mark->in_changed = false;
    }
    if (RemoveContents(node) && key_function) RemoveKey(node, node->notified);
    node->marks.DropIfEmpty(this);
  }

  // Removes the node's contents entry; true when it was there.
  bool RemoveContents(const Node& node) {
    ViewMark* mark = node->marks.Find(this);
    if (mark == nullptr || !mark->in_contents) return false;
    mark->in_contents = false;
    contents.erase(std::string_view(node->key));
    return true;
  }

  // Removes the key entry of `record` only when it maps to this node, so that
  // another node filed under the same value keeps its entry and key string.
  void RemoveKey(const Node& node, const Record& record) {
    const std::string key = key_function(record);
    auto it = key_map.find(std::string_view(key));
    if (it == key_map.end() || it->second != node) return;
    ViewMark* mark = node->marks.Find(this);
    if (mark != nullptr && mark->key != nullptr && *mark->key == key) mark->key = nullptr;
    key_map.erase(it);
    key_strings.erase(key);
  }

  void MarkChanged(const Node& node) {
    ViewMark& mark = node->marks.Get(this);
    if (mark.in_changed) return;
    changed.Append(node);
    mark.in_changed = true;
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
