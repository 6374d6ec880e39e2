// Random record sequences through views, checked against a plain model of
// the filing rules that searches its maps every time. The views keep marks in
// the nodes to skip those searches; this checks that the marks never let a
// view's maps, changed set or insert callbacks drift from the model, also
// when views go and new ones (possibly at a reused address) take their place.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_records.h"
#include "vexa/store/node_db_view.h"

namespace {

using store_test::MakeOrder;
using store_test::Order;
using Impl = vexa::NodeDbViewImpl<Order>;
using View = vexa::NodeDbView<Order>;
using Node = vexa::NodePtr<Order>;
using Record = std::shared_ptr<const Order>;

// The filing rules, searching every map on every update.
struct ModelView {
  Impl::Filter filter;
  Impl::KeyFunction key_function;
  std::map<std::string, Node> contents;
  std::map<std::string, Node> key_map;
  std::set<Node> changed;
  int inserts = 0;

  bool Passes(const Record& r) const { return r && (!filter || filter(r)); }

  void File(const Node& node, const Record& r) {
    contents[node->key] = node;
    if (key_function) key_map[key_function(r)] = node;
  }
  bool RemoveContents(const Node& node) {
    auto it = contents.find(node->key);
    if (it == contents.end() || it->second != node) return false;
    contents.erase(it);
    return true;
  }
  void RemoveKey(const Node& node, const Record& r) {
    auto it = key_map.find(key_function(r));
    if (it != key_map.end() && it->second == node) key_map.erase(it);
  }
  void Init(const std::map<std::string, Node>& nodes) {
    for (const auto& [key, node] : nodes) {
      if (Passes(node->latest)) File(node, node->latest);
    }
  }
  void Update(const Node& node) {
    if (!node->latest) {
      if (!node->notified) return;
      changed.erase(node);
      if (RemoveContents(node) && key_function) RemoveKey(node, node->notified);
      return;
    }
    const bool passes = Passes(node->latest);
    if (passes) {
      File(node, node->latest);
    } else if (RemoveContents(node) && key_function) {
      RemoveKey(node, node->latest);
    }
    if (passes || Passes(node->notified)) ++inserts;
    if (passes || Passes(node->snap)) changed.insert(node);
  }
};

struct Pair {
  std::shared_ptr<Impl> impl;
  std::unique_ptr<View> view;
  ModelView model;
  int inserts = 0;
};

void ExpectSame(const Pair& pair) {
  const Impl& impl = *pair.impl;
  std::map<std::string, Node> contents(impl.contents.begin(), impl.contents.end());
  std::map<std::string, Node> key_map(impl.key_map.begin(), impl.key_map.end());
  std::set<std::string> key_strings(impl.key_strings.begin(), impl.key_strings.end());
  std::set<std::string> model_keys;
  for (const auto& [key, node] : pair.model.key_map) model_keys.insert(key);
  std::set<Node> changed(impl.changed.begin(), impl.changed.end());
  ASSERT_EQ(contents, pair.model.contents);
  ASSERT_EQ(key_map, pair.model.key_map);
  ASSERT_EQ(key_strings, model_keys);
  ASSERT_EQ(changed, pair.model.changed);
  ASSERT_EQ(impl.changed.size(), pair.model.changed.size());
  ASSERT_EQ(pair.inserts, pair.model.inserts);
  for (const auto& [key, node] : impl.contents) ASSERT_EQ(key.data(), node->key.data());
}

TEST(ViewModel, RandomSequencesMatchTheModel) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const Impl::Filter passes_status = [](const Record& o) { return o->status == 1; };
    // Keyed by account: several nodes share a key, and a node's key may
    // change from one record to the next.
    const Impl::KeyFunction by_account = [](const Record& o) { return o->account; };
    const Impl::Filter filters[] = {passes_status, nullptr, passes_status};
    const Impl::KeyFunction key_functions[] = {by_account, by_account, nullptr};

    std::map<std::string, Node> nodes;  // the reader's nodes by key
    std::vector<Node> all;              // every node made, for snapshots
    std::vector<Pair> pairs(3);
    auto make = [&](int i) {
      Pair& pair = pairs[i];
      pair.view.reset();
      pair.impl = std::make_shared<Impl>(filters[i], key_functions[i]);
      pair.impl->Init(vexa::NodeMap<Order>(nodes.begin(), nodes.end()));
      pair.view = std::make_unique<View>(pair.impl);
      pair.inserts = 0;
      pair.view->AddInsertCallback("1", [&pair](Node) { ++pair.inserts; });
      pair.model = ModelView();
      pair.model.filter = filters[i];
      pair.model.key_function = key_functions[i];
      pair.model.Init(nodes);
    };
    for (int i = 0; i < 3; ++i) make(i);

    for (int step = 0; step < 2000; ++step) {
      const int action = pick(20);
      if (action == 0) {
        // A view goes and a new one is made from the current records.
        const int i = pick(3);
        pairs[i].impl.reset();
        make(i);
      } else if (action == 1) {
        for (const Node& node : all) node->snap = node->latest;
      } else if (action == 2) {
        for (Pair& pair : pairs) {
          pair.impl->RunUpdateCallbacks(false);
          pair.model.changed.clear();
        }
      } else {
        // Apply a record (or a deletion) as the reader does.
        const std::string key = "k" + std::to_string(pick(6));
        Node node;
        if (auto it = nodes.find(key); it != nodes.end()) {
          node = it->second;
        } else {
          node = std::make_shared<vexa::ContentNode<Order>>(key);
          all.push_back(node);
        }
        Record record;
        if (pick(6) != 0) record = MakeOrder(std::string(1, char('a' + pick(3))), key, pick(2));
        if (record) {
          nodes[key] = node;
        } else {
          nodes.erase(key);
        }
        node->latest = record;
        for (Pair& pair : pairs) {
          pair.impl->Update(node);
          pair.model.Update(node);
        }
        node->notified = record;
      }
      for (const Pair& pair : pairs) ExpectSame(pair);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
