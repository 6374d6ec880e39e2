#include "vexa/store/node_db_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_records.h"

namespace {

using store_test::MakeOrder;
using store_test::Order;
using Impl = vexa::NodeDbViewImpl<Order>;
using View = vexa::NodeDbView<Order>;
using Node = vexa::NodePtr<Order>;

enum Slot { kNone, kPass, kFail };

std::shared_ptr<const Order> Make(Slot slot, const std::string& id = "1",
                                  const std::string& account = "a") {
  if (slot == kNone) return nullptr;
  return MakeOrder(account, id, slot == kPass ? 1 : 0);
}

Node MakeNode(Slot notified, Slot latest, Slot snap, const std::string& id = "1") {
  auto node = std::make_shared<vexa::ContentNode<Order>>("a|" + id);
  node->notified = Make(notified, id);
  node->latest = Make(latest, id);
  node->snap = Make(snap, id);
  return node;
}

bool PassesStatus(const std::shared_ptr<const Order>& o) {
  return o->status == 1;
}

std::set<Node> Walked(const Impl::Set& nodes) {
  return {nodes.begin(), nodes.end()};
}

TEST(ViewUpdate, FilterTransitions) {
  struct Case {
    Slot notified, latest, snap;
    bool was_member;  // in the view before the update
    bool member;
    bool insert_called;
    bool changed;
  };
  const Case cases[] = {
      // latest passes: filed, told, changed whatever the old slots hold
      {kNone, kPass, kNone, false, true, true, true},
      {kFail, kPass, kFail, false, true, true, true},
      {kPass, kPass, kPass, true, true, true, true},
      // latest fails: left, told only if notified passed, changed only if snap passed
      {kPass, kFail, kNone, true, false, true, false},
      {kPass, kFail, kPass, true, false, true, true},
      {kPass, kFail, kFail, true, false, true, false},
      {kFail, kFail, kPass, false, false, false, true},
      {kFail, kFail, kFail, false, false, false, false},
      {kNone, kFail, kNone, false, false, false, false},
      // deleted: leaves everything, never told
      {kPass, kNone, kPass, true, false, false, false},
      {kFail, kNone, kPass, false, false, false, false},
      {kNone, kNone, kPass, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "notified " << c.notified << " latest " << c.latest << " snap " << c.snap);
    auto impl = std::make_shared<Impl>(PassesStatus, [](const auto& o) { return o->id; });
    View view(impl);
    int inserts = 0;
    view.AddInsertCallback("s", [&](Node) { ++inserts; });
    auto node = MakeNode(c.notified, c.latest, c.snap);
    if (c.was_member) {
      // Filed and marked changed by an earlier update in this step.
      const auto latest = node->latest;
      node->latest = Make(kPass);
      impl->Update(node);
      node->latest = latest;
      inserts = 0;
    }
    impl->Update(node);
    EXPECT_EQ(impl->contents.count("a|1"), c.member ? 1u : 0u);
    EXPECT_EQ(impl->key_map.count("1"), c.member ? 1u : 0u);
    EXPECT_EQ(impl->key_strings.count("1"), c.member ? 1u : 0u);
    EXPECT_EQ(inserts, c.insert_called ? 1 : 0);
    EXPECT_EQ(impl->changed.count(node),
              (c.changed || (c.was_member && c.latest != kNone)) ? 1u : 0u);
  }
}

TEST(ViewUpdate, WithoutFilterEveryUpdateIsToldAndChanged) {
  auto impl = std::make_shared<Impl>(nullptr, nullptr);
  View view(impl);
  int inserts = 0;
  view.AddInsertCallback("s", [&](Node) { ++inserts; });
  auto node = MakeNode(kNone, kFail, kNone);
  impl->Update(node);
  impl->Update(node);
  EXPECT_EQ(inserts, 2);
  EXPECT_EQ(impl->changed.size(), 1u);
  EXPECT_EQ(&view.GetContents(), &impl->contents);
}

TEST(ViewUpdate, InsertCallbacksSeeTheViewAlreadyUpdated) {
  auto impl = std::make_shared<Impl>(PassesStatus, nullptr);
  View view(impl);
  std::vector<bool> inside;
  view.AddInsertCallback("s", [&](Node n) { inside.push_back(impl->contents.count(n->key) > 0); });
  auto node = MakeNode(kNone, kPass, kNone);
  impl->Update(node);
  node->notified = node->latest;
  node->latest = Make(kFail);
  impl->Update(node);
  EXPECT_EQ(inside, (std::vector<bool>{true, false}));
}

TEST(ViewInit, FillsFromReaderMapWithoutCallbacks) {
  vexa::NodeMap<Order> nodes;
  auto passing = MakeNode(kNone, kPass, kNone, "1");
  auto failing = MakeNode(kNone, kFail, kNone, "2");
  auto deleted = MakeNode(kPass, kNone, kNone, "3");
  for (const auto& n : {passing, failing, deleted}) nodes.emplace(n->key, n);
  auto impl = std::make_shared<Impl>(PassesStatus, [](const auto& o) { return "k" + o->id; });
  int inserts = 0;
  View view(impl);
  view.AddInsertCallback("s", [&](Node) { ++inserts; });
  impl->Init(nodes);
  EXPECT_EQ(inserts, 0);
  EXPECT_TRUE(impl->changed.empty());
  ASSERT_EQ(impl->contents.size(), 1u);
  EXPECT_EQ(impl->contents.begin()->first.data(), passing->key.data());
  EXPECT_EQ(view.GetContents().size(), 1u);
  EXPECT_EQ(view.GetContents().at("k1"), passing);
}

// Two nodes filed under one key-function value: removing one never takes the
// other's entry, and the key string lives while an entry views it.
TEST(ViewKeyMap, SharedKeyValueEntriesAreRemovedOnlyForTheirOwnNode) {
  auto by_account = [](const auto& o) { return o->account; };
  auto impl = std::make_shared<Impl>(PassesStatus, by_account);
  auto first = MakeNode(kNone, kPass, kNone, "1");
  auto second = MakeNode(kNone, kPass, kNone, "2");
  impl->Update(first);
  impl->Update(second);
  ASSERT_EQ(impl->key_map.at("a"), second);  // filed last

  // `first` leaves: the entry belongs to `second` and stays.
  first->notified = first->latest;
  first->latest = nullptr;
  impl->Update(first);
  EXPECT_EQ(impl->key_map.at("a"), second);
  EXPECT_EQ(impl->key_strings.count("a"), 1u);
  EXPECT_EQ(impl->key_map.begin()->first.data(), impl->key_strings.begin()->data());

  second->notified = second->latest;
  second->latest = Make(kFail, "2");
  impl->Update(second);
  EXPECT_TRUE(impl->key_map.empty());
  EXPECT_TRUE(impl->key_strings.empty());
  EXPECT_TRUE(impl->contents.empty());
}

// A contents entry replaced by another node of the same key views the new
// node's key string, so it survives the old node.
TEST(ViewKeyMap, ReplacedContentsEntryViewsTheNewNodesKey) {
  auto impl = std::make_shared<Impl>(nullptr, nullptr);
  auto old_node = MakeNode(kNone, kPass, kNone);
  impl->Update(old_node);
  auto new_node = MakeNode(kNone, kPass, kNone);
  impl->Update(new_node);
  EXPECT_EQ(impl->contents.begin()->first.data(), new_node->key.data());
  // The old node's removal does not take the new node's entry.
  old_node->notified = old_node->latest;
  old_node->latest = nullptr;
  impl->Update(old_node);
  EXPECT_EQ(impl->contents.at("a|1"), new_node);
}

TEST(ViewCallbacks, IdsOrderReplacementAndRetirement) {
  auto impl = std::make_shared<Impl>(nullptr, nullptr);
  std::vector<std::string> calls;
  auto record = [&](std::string name) { return [&calls, name](Node) { calls.push_back(name); }; };
  auto first = std::make_unique<View>(impl);
  View second(impl);
  first->AddInsertCallback("b", record("b"));
  first->AddInsertCallback("a1", record("a1"));
  second.AddInsertCallback("a", record("a"));
  second.AddInsertCallback("a1", record("a1-replaced"));  // same id: replaced, alive
  auto node = MakeNode(kNone, kPass, kNone);
  impl->Update(node);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "a1-replaced", "b"}));

  // Dropping `first` clears the flags of its ids ("b" and "a1"), even where
  // `second` re-registered the id: a handle answers for the ids it registered.
  first.reset();
  EXPECT_EQ(impl->insert_callbacks.size(), 3u);  // dead entries stay until the table runs
  calls.clear();
  impl->Update(node);
  EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
  EXPECT_EQ(impl->insert_callbacks.size(), 1u);
}

TEST(ViewCallbacks, EndOfStepPassCallsAliveCallbacksForChangedNodes) {
  auto impl = std::make_shared<Impl>(PassesStatus, nullptr);
  std::vector<std::string> calls;
  auto view = std::make_unique<View>(impl);
  View other(impl);
  view->AddUpdateCallback(
      "1", [&](Node n, bool flag) { calls.push_back("1:" + n->key + (flag ? ":t" : ":f")); });
  other.AddUpdateCallback("2", [&](Node n, bool) { calls.push_back("2:" + n->key); });
  impl->Update(MakeNode(kNone, kPass, kNone, "1"));
  impl->RunUpdateCallbacks(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"1:a|1:t", "2:a|1"}));
  EXPECT_TRUE(impl->changed.empty());

  view.reset();
  calls.clear();
  impl->Update(MakeNode(kNone, kPass, kNone, "2"));
  impl->RunUpdateCallbacks(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"2:a|2"}));
  EXPECT_EQ(impl->update_callbacks.size(), 1u);
}

// Each changed node is reported once per pass, in the order of its first
// change in the step.
TEST(ViewCallbacks, EndOfStepPassReportsNodesInTheOrderTheyFirstChanged) {
  auto impl = std::make_shared<Impl>(nullptr, nullptr);
  View view(impl);
  std::vector<std::string> calls;
  view.AddUpdateCallback("1", [&](Node n, bool) { calls.push_back(n->key); });
  std::vector<Node> nodes;
  for (const char* id : {"3", "1", "2"}) nodes.push_back(MakeNode(kNone, kPass, kNone, id));
  for (const Node& node : {nodes[0], nodes[1], nodes[0], nodes[2], nodes[1]}) impl->Update(node);
  impl->RunUpdateCallbacks(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"a|3", "a|1", "a|2"}));
  calls.clear();
  impl->Update(nodes[2]);
  impl->RunUpdateCallbacks(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"a|2"}));
}

TEST(ViewCallbacks, EndOfStepPassKeepsTheNodesOfTheLatestUpdate) {
  auto impl = std::make_shared<Impl>(PassesStatus, nullptr);
  View view(impl);
  view.AddUpdateCallback("1", [](Node, bool) { throw std::runtime_error("boom"); });
  auto first = MakeNode(kNone, kPass, kNone, "1");
  auto second = MakeNode(kNone, kPass, kNone, "2");
  impl->Update(first);
  impl->Update(second);
  // A throwing callback does not keep the pass from recording its nodes.
  EXPECT_THROW(impl->RunUpdateCallbacks(true), std::runtime_error);
  EXPECT_EQ(Walked(impl->LatestChanges()), (std::set<Node>{first, second}));
  EXPECT_TRUE(impl->changed.empty());

  // Nodes changed since the pass are not part of the latest update yet.
  impl->Update(first);
  EXPECT_EQ(impl->LatestChanges().size(), 2u);
  EXPECT_THROW(impl->RunUpdateCallbacks(true), std::runtime_error);
  EXPECT_EQ(Walked(impl->LatestChanges()), (std::set<Node>{first}));

  // A pass in which this view saw no change leaves it without changes.
  impl->RunUpdateCallbacks(true);
  EXPECT_TRUE(impl->LatestChanges().empty());
}

TEST(ViewCallbacks, ThrowingInsertCallbackStillLeavesTheViewConsistent) {
  auto impl = std::make_shared<Impl>(nullptr, nullptr);
  View view(impl);
  int later = 0;
  view.AddInsertCallback("1", [](Node) { throw std::runtime_error("boom"); });
  view.AddInsertCallback("2", [&](Node) { ++later; });
  auto node = MakeNode(kNone, kPass, kNone);
  EXPECT_THROW(impl->Update(node), std::runtime_error);
  EXPECT_EQ(later, 1);
  EXPECT_EQ(impl->changed.count(node), 1u);
  EXPECT_EQ(impl->contents.count("a|1"), 1u);
}

TEST(ViewCallbacks, EmptyAliveCallbackThrowsBadFunctionCall) {
  auto impl = std::make_shared<Impl>(nullptr, nullptr);
  View view(impl);
  view.AddInsertCallback("1", nullptr);
  EXPECT_THROW(impl->Update(MakeNode(kNone, kPass, kNone)), std::bad_function_call);
}

}  // namespace
