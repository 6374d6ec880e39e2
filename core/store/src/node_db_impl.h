// Definitions of the store's apply path and end-of-step members. Included by
// the translation unit that instantiates a store for its record types; other
// users include store/node_db.h and link those instances.
#pragma once

#include <exception>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "vexa/store/node_db.h"

namespace vexa {

template <typename... Ts>
template <typename T>
NodePtr<T> BasicNodeDb<Ts...>::Reader::ApplyActionContent(Action* action,
                                                          std::shared_ptr<T> record) {
  static_assert(kHolds<T>, "record type is not in this store");
  current_action = action;
  NodeMap<T>& nodes = Nodes<T>();
  NodeIndex<T>& index = std::get<kIndex<T>>(node_indexes);
  auto found = index.find(std::string_view(action->key));
  NodePtr<T> node;
  if (found == index.end()) {
    node = std::make_shared<ContentNode<T>>(action->key);
    if (record) {
      const std::string_view key(node->key);
      index.emplace(key, nodes.emplace(key, node).first);
    }
  } else {
    node = found->second->second;
    if (!record) {
      nodes.erase(found->second);
      index.erase(found);
    }
  }
  // The node's own flag saves a search of the touched set on every apply.
  if (!node->marks.touched) {
    Touched<T>().Append(node);
    node->marks.touched = true;
    touched_types |= uint64_t{1} << kIndex<T>;
  }
  node->latest = record;

  std::exception_ptr failure;
  auto tell = [&](const auto& view) {
    try {
      view->Update(node);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  constexpr std::size_t kI = kIndex<T>;
  const WalkDepth depth(walking);
  if (views_gone->exchange(false, std::memory_order_acq_rel)) routes_stale = true;
  if (routes_stale) {
    ProcessView<kI>(anonymous_views, tell);
    ProcessView<kI>(kept_views, tell);
    ProcessView<kI>(weak_views, tell);
    ProcessView<kI>(advance_views, tell);
    // Not inside another walk of the routes, which goes on.
    if (walking == 1) BuildRoutes();
  } else {
    for (const auto& route : std::get<kI>(routes)) {
      if (auto view = route.view.lock()) {
        tell(view);
      } else if (auto advance = route.advance.lock()) {
        tell(advance);
      }
    }
  }

  node->notified = std::move(record);
  if (failure) std::rethrow_exception(failure);
  return node;
}

template <typename... Ts>
void BasicNodeDb<Ts...>::Reader::BuildRoutes() {
  std::apply([](auto&... lists) { (lists.clear(), ...); }, routes);
  pass_order.clear();
  auto add = [this](const auto& entry) {
    std::visit([this](const auto& view) { AddRoute(view); }, entry);
  };
  for (const auto& entry : anonymous_views) add(entry);
  for (const auto& [name, entry] : kept_views) add(entry);
  for (const auto& [name, entry] : weak_views) add(entry);
  for (const auto& entry : advance_views) add(entry);
  routes_stale = false;
}

template <typename... Ts>
void BasicNodeDb<Ts...>::Reader::ApplyPending() {
  while (current_action != nullptr && current_action->next != nullptr) {
    Action* from = current_action;
    Action* action = from->next;
    from->pending.fetch_sub(1, std::memory_order_acq_rel);
    current_action = action;
    std::visit([&](const auto& record) { ApplyActionContent(action, record); }, action->content);
  }
}

template <typename... Ts>
void BasicNodeDb<Ts...>::Reader::CommitSnapshots() {
  // Only the sets of the types touched since the last commit are walked.
  [this]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if ((touched_types & (uint64_t{1} << I)) == 0) return;
          auto& set = std::get<I>(touched_sets);
          for (const auto& node : set.InAddedOrder()) {
            if (change_window == 0 || node->snap_window != change_window) {
              node->prev_snap = std::move(node->snap);
              node->snap_window = change_window;
            }
            node->snap = node->latest;
            node->marks.touched = false;
          }
          set.clear();
        }(),
        ...);
  }
  (std::index_sequence_for<Ts...>{});
  touched_types = 0;
}

template <typename... Ts>
void BasicNodeDb<Ts...>::Reader::RunUpdateCallbacks(bool flag) {
  std::exception_ptr failure;
  auto run = [&](const auto& view) {
    try {
      view->RunUpdateCallbacks(flag, change_window);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (routes_stale) {
    ForEachView(anonymous_views, run);
    ForEachView(kept_views, run);
    ForEachView(weak_views, run);
  } else {
    // The views the last apply reached, in the same order; a view with
    // nothing to pass is left alone. A callback's apply leaves the routes
    // as they are meanwhile.
    const WalkDepth depth(walking);
    for (const auto& entry : pass_order) {
      std::visit(
          [&](const auto& weak) {
            auto view = weak.lock();
            if (!view || !view->PassDue()) return;
            try {
              view->RunUpdateCallbacks(flag, change_window);
            } catch (...) {
              if (!failure) failure = std::current_exception();
            }
          },
          entry);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vexa
