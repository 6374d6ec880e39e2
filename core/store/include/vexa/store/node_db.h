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
//
// The apply path and the end-of-step members are defined in
// store/node_db_impl.h, which only the translation units that instantiate a
// store include (see store/record_store.cpp), so that the code for every
// record type is compiled once.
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

#include "vexa/store/content_node.h"
#include "vexa/store/node_db_advance_view.h"
#include "vexa/store/node_db_view.h"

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

// Expiry test of a weak registry entry of any alternative. Instantiated once
// per registry type, not once per applied record type.
template <typename... Views>
bool EntryExpired(const std::variant<std::weak_ptr<Views>...>& entry) {
  return std::visit([](const auto& weak) { return weak.expired(); }, entry);
}

// Registry walks of the apply path: `function` gets every live view of
// alternative I (held by a strong reference for the call); entries of other
// alternatives only have their expiry tested; expired weak entries of any
// alternative are erased on the way.
template <std::size_t I, typename... Views, typename Function>
void ProcessView(std::map<std::string, std::variant<std::shared_ptr<Views>...>>& registry,
                 Function&& function) {
  for (auto& [name, entry] : registry) {
    if (auto* view = std::get_if<I>(&entry)) function(*view);
  }
}

template <std::size_t I, typename... Views, typename Function>
void ProcessView(std::map<std::string, std::variant<std::weak_ptr<Views>...>>& registry,
                 Function&& function) {
  for (auto it = registry.begin(); it != registry.end();) {
    if (auto* weak = std::get_if<I>(&it->second)) {
      if (auto view = weak->lock()) {
        function(view);
        ++it;
      } else {
        it = registry.erase(it);
      }
    } else {
      it = EntryExpired(it->second) ? registry.erase(it) : std::next(it);
    }
  }
}

template <std::size_t I, typename... Views, typename Function>
void ProcessView(std::list<std::variant<std::weak_ptr<Views>...>>& registry, Function&& function) {
  for (auto it = registry.begin(); it != registry.end();) {
    if (auto* weak = std::get_if<I>(&*it)) {
      if (auto view = weak->lock()) {
        function(view);
        ++it;
      } else {
        it = registry.erase(it);
      }
    } else {
      it = EntryExpired(*it) ? registry.erase(it) : std::next(it);
    }
  }
}

// Walks every live view of a registry, whatever its record type.
template <typename... Entries, typename Function>
void ForEachView(std::map<std::string, std::variant<Entries...>>& registry, Function&& function) {
  for (auto& [name, entry] : registry) {
    std::visit(
        [&](auto& view) {
          if constexpr (requires { view.lock(); }) {
            if (auto live = view.lock()) function(live);
          } else {
            function(view);
          }
        },
        entry);
  }
}

template <typename... Entries, typename Function>
void ForEachView(std::list<std::variant<Entries...>>& registry, Function&& function) {
  for (auto& entry : registry) {
    std::visit(
        [&](auto& weak) {
          if (auto live = weak.lock()) function(live);
        },
        entry);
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
    MarkedNodeSet<T>& Touched() {
      return std::get<kIndex<T>>(touched_sets);
    }

    // Applies `record` under the action's key and returns the key's node; an
    // empty record deletes the key. Every view is told even when one throws;
    // `notified` is then set and the first exception rethrown, so the store
    // and its views never disagree.
    template <typename T>
    NodePtr<T> ApplyActionContent(Action* action, std::shared_ptr<T> record);

    // Applies every queued action after this reader's current one, moving
    // off each action it leaves.
    void ApplyPending();

    // Moves the snapshots of every touched node on (prev_snap <- snap,
    // snap <- latest) and empties the touched sets. Inside a change window
    // a node's prev_snap stays as the window found it.
    void CommitSnapshots();
    // Starts a new change window. Until the first one, every end-of-step
    // pass is an update of its own: the views' latest changes and the nodes'
    // prev_snap show what that pass brought. Once windows are used, the
    // passes between two calls add up, so that the changes read after a
    // call are every change since the call before, whichever steps made
    // them.
    void OpenChangeWindow() { ++change_window; }
    bool AnyTouched() const { return touched_types != 0; }

    // End-of-step pass: every live view's alive update callbacks for the
    // nodes of its changed set (views without work are skipped once the
    // routes are made). All views are served even when a callback throws;
    // the first exception is rethrown afterwards.
    void RunUpdateCallbacks(bool flag);
    // An anonymous view on this reader, filled from the current records.
    template <typename T>
    std::shared_ptr<NodeDbView<T>> CreateView(
        typename NodeDbViewImpl<T>::Filter filter,
        typename NodeDbViewImpl<T>::KeyFunction key_function = {}) {
      auto impl = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_function));
      impl->Init(Nodes<T>());
      Registered(*impl);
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
      Registered(*impl);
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
      Registered(*view);
      advance_views.emplace_back(std::in_place_index<kIndex<T>>, view);
    }

    Action* current_action = nullptr;
    // Changed only by apply, which keeps the node indexes in step with them.
    std::tuple<NodeMap<Ts>...> node_maps;
    // Filled by apply and emptied by CommitSnapshots, which keep the nodes'
    // touched flags in step with them, and the bits of the types whose set
    // is not empty (bit i: the type of store index i).
    std::tuple<MarkedNodeSet<Ts>...> touched_sets;
    uint64_t touched_types = 0;
    uint64_t change_window = 0;  // 0: no windows (see OpenChangeWindow)
    static_assert(sizeof...(Ts) <= 64, "a touched bit per record type");
    std::map<std::string, KeptViewEntry> kept_views;
    std::map<std::string, ViewEntry> weak_views;
    std::list<ViewEntry> anonymous_views;
    std::list<AdvanceViewEntry> advance_views;
    // The entries of the node maps by the hash of their key, for apply's
    // lookup, which in the ordered maps is a walk of string comparisons.
    std::tuple<NodeIndex<Ts>...> node_indexes;

    // The views of each record type in the order apply tells them
    // (anonymous, kept, weak, aggregating), so that an apply reaches the
    // views of its record's type without walking every registration. An
    // apply walks the registries themselves (sweeping them) when a view was
    // registered or went since the routes were made, and then makes them
    // anew unless it runs inside another apply.
    template <typename T>
    struct ViewRoute {
      std::weak_ptr<NodeDbViewImpl<T>> view;
      std::weak_ptr<NodeDbAdvanceView<T>> advance;
    };
    std::tuple<std::vector<ViewRoute<Ts>>...> routes;
    // Every view of the registries but the aggregating ones, in the order of
    // the end-of-step pass (anonymous, kept, weak), made with the routes.
    std::vector<ViewEntry> pass_order;
    bool routes_stale = true;
    // Raised by a registered view when it goes.
    std::shared_ptr<std::atomic<bool>> views_gone = std::make_shared<std::atomic<bool>>(false);
    // Walks of the routes in progress: applies, and the end-of-step pass (a
    // view's callback may apply).
    int walking = 0;

   private:
    // Counts a walk of the routes for its duration.
    class WalkDepth {
     public:
      explicit WalkDepth(int& depth) : depth_(++depth) {}
      WalkDepth(const WalkDepth&) = delete;
      WalkDepth& operator=(const WalkDepth&) = delete;
      ~WalkDepth() { --depth_; }

     private:
      int& depth_;
    };

    template <typename View>
    void Registered(View& view) {
      view.gone.Attach(views_gone);
      routes_stale = true;
    }
    template <typename T>
    void AddRoute(const std::weak_ptr<NodeDbViewImpl<T>>& view) {
      std::get<kIndex<T>>(routes).push_back({view, {}});
      pass_order.emplace_back(std::in_place_index<kIndex<T>>, view);
    }
    template <typename T>
    void AddRoute(const std::shared_ptr<NodeDbViewImpl<T>>& view) {
      std::get<kIndex<T>>(routes).push_back({view, {}});
      pass_order.emplace_back(std::in_place_index<kIndex<T>>, view);
    }
    template <typename T>
    void AddRoute(const std::weak_ptr<NodeDbAdvanceView<T>>& view) {
      std::get<kIndex<T>>(routes).push_back({{}, view});
    }
    void BuildRoutes();
  };

  BasicNodeDb() = default;
  BasicNodeDb(const BasicNodeDb&) = delete;
  BasicNodeDb& operator=(const BasicNodeDb&) = delete;

  ~BasicNodeDb() {
    for (Action* list : {head, spare_}) {
      for (Action* action = list; action != nullptr;) {
        Action* next = action->next;
        delete action;
        action = next;
      }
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
    return Enqueue(std::move(key), Content(std::in_place_index<kIndex<T>>, std::move(record)));
  }

  // The same for a record already held as the store's content.
  Action* Enqueue(std::string&& key, Content&& content) {
    Action* action = NewAction(std::move(key), std::move(content));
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
    Action* action =
        NewAction(std::string(record->GetKey()), Content(std::in_place_index<kIndex<T>>, record));
    action->pending.fetch_add(static_cast<int32_t>(readers.size()), std::memory_order_acq_rel);
    (tail != nullptr ? tail : base_action)->pending.fetch_sub(1, std::memory_order_acq_rel);
    Append(action);
    return first.template ApplyActionContent<T>(action, std::move(record));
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
      Recycle(head);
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

  // A freed action is kept for a later record (up to kSpareActions of them),
  // so that a steady step allocates no action; the record it held is let go
  // at once.
  static constexpr std::size_t kSpareActions = 64;

  Action* NewAction(std::string&& key, Content&& content) {
    if (spare_ == nullptr) return new Action{std::move(key), std::move(content)};
    Action* action = spare_;
    spare_ = action->next;
    --spare_count_;
    action->key = std::move(key);
    action->content = std::move(content);
    action->next = nullptr;
    return action;
  }

  // Takes an action that every reader has moved past.
  void Recycle(Action* action) {
    if (spare_count_ >= kSpareActions) {
      delete action;
      return;
    }
    action->content = Content();
    action->key.clear();
    action->next = spare_;
    spare_ = action;
    ++spare_count_;
  }

  Action base_storage_;
  Action* spare_ = nullptr;
  std::size_t spare_count_ = 0;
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
