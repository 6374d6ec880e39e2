// The record store: a class template over its record types in one fixed
// order (the position of a type is its store index).
//
// A store has an action queue and one or more readers. Each reader keeps its
// own node per key and type, a touched set per type, and four view
// registries. Apply (Reader::ApplyActionContent) is the only operation that
// tells a reader's views about a record.
//
// Engine-facing operations:
//   AddReader                  - a new reader standing at the end of the queue
//   Enqueue                    - queue a decoded record for every reader
//   Reader::ApplyPending       - apply the queued actions this reader has not seen
//   Reader::CommitSnapshots    - prev_snap <- snap, snap <- latest for touched nodes
//   Reader::RunUpdateCallbacks - end-of-step pass over the reader's views
//   FreeAppliedActions         - free the actions every reader has moved past
// Callers that make records themselves use ReplaceRecord.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store/content_node.h"
#include "store/node_db_advance_view.h"
#include "store/node_db_view.h"

namespace vexa {

namespace store_detail {

template <typename T, typename... Ts>
constexpr std::size_t IndexOf() {
  constexpr bool matches[] = {std::is_same_v<T, Ts>...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (matches[i]) return i;
  }
  return sizeof...(Ts);
}

}  // namespace store_detail

// Record types whose locally made records go through the replace check when
// the store's flag is set. Specialised where the record types are listed.
template <typename T>
inline constexpr bool kReplaceChecked = false;

// Checks a locally made record before it replaces a stored one: its key must
// be non-empty and none of its "|"-separated parts may be empty, so that a
// record missing its account or id never lands in the store.
struct NodeDbReplaceChecker {
  template <typename T>
  static void Assert(const T& record) {
    const std::string key(record.GetKey());
    std::string_view rest(key);
    bool bad = rest.empty();
    while (!bad) {
      const std::size_t bar = rest.find('|');
      bad = rest.substr(0, bar).empty();
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (bad) throw std::invalid_argument("record key has an empty part: \"" + key + "\"");
  }
};

// Walks a view registry and hands every live view to `function`. `function`
// is called with a shared pointer to the view for the alternatives it
// accepts; entries of other alternatives only have their expiry tested.
// Expired weak entries are erased on the way.
template <typename... Ps, typename Function>
void ProcessView(std::map<std::string, std::variant<Ps...>>& registry, Function&& function) {
  constexpr bool kStrong = (... && std::is_same_v<Ps, std::shared_ptr<typename Ps::element_type>>);
  for (auto it = registry.begin(); it != registry.end();) {
    const bool live = std::visit(
        [&](auto& entry) {
          using Entry = std::decay_t<decltype(entry)>;
          using View = typename Entry::element_type;
          if constexpr (kStrong) {
            if constexpr (std::is_invocable_v<Function&, const std::shared_ptr<View>&>) {
              function(entry);
            }
            return true;
          } else if constexpr (std::is_invocable_v<Function&, const std::shared_ptr<View>&>) {
            std::shared_ptr<View> view = entry.lock();
            if (!view) return false;
            function(view);
            return true;
          } else {
            return !entry.expired();
          }
        },
        it->second);
    it = live ? std::next(it) : registry.erase(it);
  }
}

template <typename... Ws, typename Function>
void ProcessView(std::list<std::variant<Ws...>>& registry, Function&& function) {
  for (auto it = registry.begin(); it != registry.end();) {
    const bool live = std::visit(
        [&](auto& entry) {
          using View = typename std::decay_t<decltype(entry)>::element_type;
          if constexpr (std::is_invocable_v<Function&, const std::shared_ptr<View>&>) {
            std::shared_ptr<View> view = entry.lock();
            if (!view) return false;
            function(view);
            return true;
          } else {
            return !entry.expired();
          }
        },
        *it);
    it = live ? std::next(it) : registry.erase(it);
  }
}

template <typename... Ts>
class BasicNodeDb {
 public:
  static constexpr std::size_t kTypeCount = sizeof...(Ts);

  template <typename T>
  static constexpr std::size_t kIndex = store_detail::IndexOf<T, Ts...>();

  template <typename T>
  static constexpr bool kHolds = kIndex<T> < kTypeCount;

  using Content = std::variant<std::shared_ptr<Ts>...>;

  // One queued change.
  struct Action {
    std::string key;
    Content content;
    std::atomic<int32_t> pending{0};  // readers not yet moved past this action
    Action* next = nullptr;
  };

  using ViewEntry = std::variant<std::weak_ptr<NodeDbViewImpl<Ts>>...>;
  using KeptViewEntry = std::variant<std::shared_ptr<NodeDbViewImpl<Ts>>...>;
  using AdvanceViewEntry = std::variant<std::weak_ptr<NodeDbAdvanceView<Ts>>...>;

  class Reader {
   public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    template <typename T>
    NodeMap<T>& Nodes() {
      return std::get<kIndex<T>>(node_maps);
    }
    template <typename T>
    NodeSet<T>& Touched() {
      return std::get<kIndex<T>>(touched_sets);
    }

    // Applies `record` under the action's key and returns the key's node; an
    // empty record deletes the key. Every view is told even when one throws;
    // `notified` is then set and the first exception rethrown, so the store
    // and its views never disagree.
    template <typename T>
    NodePtr<T> ApplyActionContent(Action* action, std::shared_ptr<T> record) {
      static_assert(kHolds<T>, "record type is not in this store");
      current_action = action;
      NodeMap<T>& nodes = Nodes<T>();
      auto found = nodes.find(std::string_view(action->key));
      NodePtr<T> node;
      if (found == nodes.end()) {
        node = std::make_shared<ContentNode<T>>(action->key);
        if (record) nodes.emplace(std::string_view(node->key), node);
      } else {
        node = found->second;
        if (!record) nodes.erase(found);
      }
      Touched<T>().insert(node);
      node->latest = record;

      std::exception_ptr failure;
      auto tell = [&](const auto& view) {
        try {
          view->Update(node);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      };
      auto tell_view = [&](const std::shared_ptr<NodeDbViewImpl<T>>& view) { tell(view); };
      auto tell_advance = [&](const std::shared_ptr<NodeDbAdvanceView<T>>& view) { tell(view); };
      ProcessView(anonymous_views, tell_view);
      ProcessView(kept_views, tell_view);
      ProcessView(weak_views, tell_view);
      ProcessView(advance_views, tell_advance);

      node->notified = std::move(record);
      if (failure) std::rethrow_exception(failure);
      return node;
    }

    // Applies every queued action after this reader's current one, moving
    // off each action it leaves.
    void ApplyPending() {
      while (current_action != nullptr && current_action->next != nullptr) {
        Action* from = current_action;
        Action* action = from->next;
        from->pending.fetch_sub(1, std::memory_order_acq_rel);
        current_action = action;
        std::visit([&](const auto& record) { ApplyActionContent(action, record); },
                   action->content);
      }
    }

    // Moves the snapshots of every touched node on (prev_snap <- snap,
    // snap <- latest) and empties the touched sets.
    void CommitSnapshots() {
      std::apply(
          [](auto&... sets) {
            (
                [&] {
                  for (const auto& node : sets) {
                    node->prev_snap = std::move(node->snap);
                    node->snap = node->latest;
                  }
                  sets.clear();
                }(),
                ...);
          },
          touched_sets);
    }

    // End-of-step pass: every live view's alive update callbacks for the
    // nodes of its changed set. All views are served even when a callback
    // throws; the first exception is rethrown afterwards.
    void RunUpdateCallbacks(bool flag) {
      std::exception_ptr failure;
      auto run = [&](const auto& view) {
        try {
          view->RunUpdateCallbacks(flag);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      };
      ProcessView(anonymous_views, run);
      ProcessView(kept_views, run);
      ProcessView(weak_views, run);
      if (failure) std::rethrow_exception(failure);
    }

    // An anonymous view on this reader, filled from the current records.
    template <typename T>
    std::shared_ptr<NodeDbView<T>> CreateView(
        typename NodeDbViewImpl<T>::Filter filter,
        typename NodeDbViewImpl<T>::KeyFunction key_function = {}) {
      auto impl = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_function));
      impl->Init(Nodes<T>());
      anonymous_views.emplace_back(std::in_place_index<kIndex<T>>, impl);
      return std::make_shared<NodeDbView<T>>(std::move(impl));
    }

    // The named view `name` on this reader, made when needed. A name
    // registered for another record type throws std::bad_variant_access. A
    // reused view keeps the filter and keep flag it was made with.
    template <typename T>
    std::shared_ptr<NodeDbView<T>> CreateView(const std::string& name, bool keep,
                                              typename NodeDbViewImpl<T>::Filter filter) {
      if (auto kept = kept_views.find(name); kept != kept_views.end()) {
        return std::make_shared<NodeDbView<T>>(std::get<kIndex<T>>(kept->second));
      }
      auto weak = weak_views.find(name);
      if (weak != weak_views.end()) {
        if (auto live = std::get<kIndex<T>>(weak->second).lock()) {
          return std::make_shared<NodeDbView<T>>(std::move(live));
        }
      }
      auto impl = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), nullptr);
      impl->Init(Nodes<T>());
      if (keep) {
        kept_views.emplace(name, KeptViewEntry(std::in_place_index<kIndex<T>>, impl));
      } else if (weak != weak_views.end()) {
        weak->second.template emplace<kIndex<T>>(impl);
      } else {
        weak_views.emplace(name, ViewEntry(std::in_place_index<kIndex<T>>, impl));
      }
      return std::make_shared<NodeDbView<T>>(std::move(impl));
    }

    // Registers an aggregating view that its owner keeps alive.
    template <typename T>
    void AddAdvanceView(const std::shared_ptr<NodeDbAdvanceView<T>>& view) {
      advance_views.emplace_back(std::in_place_index<kIndex<T>>, view);
    }

    Action* current_action = nullptr;
    std::tuple<NodeMap<Ts>...> node_maps;
    std::tuple<NodeSet<Ts>...> touched_sets;
    std::map<std::string, KeptViewEntry> kept_views;
    std::map<std::string, ViewEntry> weak_views;
    std::list<ViewEntry> anonymous_views;
    std::list<AdvanceViewEntry> advance_views;
  };

  BasicNodeDb() = default;
  BasicNodeDb(const BasicNodeDb&) = delete;
  BasicNodeDb& operator=(const BasicNodeDb&) = delete;

  ~BasicNodeDb() {
    for (Action* action = head; action != nullptr;) {
      Action* next = action->next;
      delete action;
      action = next;
    }
  }

  // A new reader that stands at the end of the queue.
  std::shared_ptr<Reader> AddReader() {
    auto reader = std::make_shared<Reader>();
    reader->current_action = tail != nullptr ? tail : base_action;
    reader->current_action->pending.fetch_add(1, std::memory_order_acq_rel);
    readers.push_back(reader);
    return reader;
  }

  // Queues `record` (empty to delete) under `key` for every reader; each
  // reader applies it at its next ApplyPending.
  template <typename T>
  Action* Enqueue(std::string key, std::shared_ptr<T> record) {
    static_assert(kHolds<T>, "record type is not in this store");
    auto* action =
        new Action{std::move(key), Content(std::in_place_index<kIndex<T>>, std::move(record))};
    action->pending.fetch_add(static_cast<int32_t>(readers.size()), std::memory_order_acq_rel);
    Append(action);
    return action;
  }

  // Puts a locally made record into the store: queued for every reader and
  // applied at once on the first reader, whose node is returned.
  template <typename T>
  NodePtr<T> ReplaceRecord(std::shared_ptr<T> record) {
    static_assert(kHolds<T>, "record type is not in this store");
    if (!record) throw std::invalid_argument("ReplaceRecord needs a record");
    if (readers.empty()) throw std::logic_error("ReplaceRecord on a store without readers");
    if constexpr (kReplaceChecked<T>) {
      if (replace_check) NodeDbReplaceChecker::Assert<T>(*record);
    }
    Reader& first = *readers.front();
    // The first reader must stand on the tail to move straight onto the new
    // action; queued actions it has not applied yet come first.
    first.ApplyPending();
    auto* action =
        new Action{std::string(record->GetKey()), Content(std::in_place_index<kIndex<T>>, record)};
    action->pending.fetch_add(static_cast<int32_t>(readers.size()), std::memory_order_acq_rel);
    (tail != nullptr ? tail : base_action)->pending.fetch_sub(1, std::memory_order_acq_rel);
    Append(action);
    return first.ApplyActionContent<T>(action, std::move(record));
  }

  // An anonymous view on the first reader.
  template <typename T>
  std::shared_ptr<NodeDbView<T>> CreateView(
      typename NodeDbViewImpl<T>::Filter filter,
      typename NodeDbViewImpl<T>::KeyFunction key_function = {}) {
    return readers.front()->template CreateView<T>(std::move(filter), std::move(key_function));
  }

  // Frees the actions at the head of the queue that every reader has moved
  // past. The tail always stays while a reader stands on it.
  void FreeAppliedActions() {
    while (head != nullptr && head != tail && head->pending.load(std::memory_order_acquire) == 0) {
      Action* next = head->next;
      delete head;
      head = next;
      base_action->next = head;
    }
  }

  Action* base_action = &base_storage_;
  Action* head = nullptr;
  Action* tail = nullptr;
  std::vector<std::shared_ptr<Reader>> readers;
  bool replace_check = false;

 private:
  void Append(Action* action) {
    if (tail != nullptr) {
      tail->next = action;
    } else {
      head = action;
      base_action->next = action;
    }
    tail = action;
  }

  Action base_storage_;
};

// The store over the types of a type list (any template of types, such as
// std::tuple<...>).
template <typename List>
struct NodeDbOf;
template <template <typename...> class List, typename... Ts>
struct NodeDbOf<List<Ts...>> {
  using type = BasicNodeDb<Ts...>;
};
template <typename List>
using NodeDbFor = typename NodeDbOf<List>::type;

}  // namespace vexa
