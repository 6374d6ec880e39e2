/*
 * Checks how a reader registers views of one record type: anonymous views held weakly in a list,
 * named weak views shared by name while a handle lives, and named kept views that live on without
 * handles. Creating a view fills it from the reader's current nodes, and a later apply sweeps
 * expired anonymous entries. The tests read the registries directly to show sharing, rebuilding
 * after expiry, name clashes across types, failed creation and the end-of-step update pass.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "test_records.h"
#include "vexa/store/node_db.h"

namespace {

using store_test::Db;
using store_test::MakeOrder;
using store_test::Order;
using store_test::Quote;

class NamedViewTest : public ::testing::Test {
 protected:
  // Every test reads through one reader added to the database.
  NamedViewTest() : reader(db.AddReader()) {}

  // Queues the order under its own key and applies it to this reader straight away.
  void Apply(std::shared_ptr<Order> order) {
    db.Enqueue<Order>(order->GetKey(), order);
    reader->ApplyPending();
  }

  // The filter most views use: only orders with status 1 are filed.
  static bool Alive(const std::shared_ptr<const Order>& o) { return o->status == 1; }

  Db db;
  std::shared_ptr<Db::Reader> reader;
};

TEST_F(NamedViewTest, AnonymousViewsAreIndependentAndSeeCurrentRecords) {
  Apply(MakeOrder("a", "1", 1));
  Apply(MakeOrder("a", "2", 0));
  int calls = 0;
  auto first = reader->CreateView<Order>(Alive);
  first->AddInsertCallback("x", [&](auto) { ++calls; });
  auto second = reader->CreateView<Order>(Alive);
  // Creating the second view does not call the first view's insert callbacks.
  EXPECT_EQ(calls, 0);
  EXPECT_NE(first->impl, second->impl);
  // Two orders exist, but only the status-1 one passes Alive, and the initial fill marks nothing
  // changed.
  EXPECT_EQ(first->GetContents().size(), 1u);
  EXPECT_TRUE(first->impl->changed.empty());
  ASSERT_EQ(reader->anonymous_views.size(), 2u);
  // Registry entries are variants of weak references, read through the Order alternative's index.
  EXPECT_EQ(std::get<Db::kIndex<Order>>(reader->anonymous_views.front()).lock(), first->impl);

  first.reset();
  Apply(MakeOrder("a", "3", 1));
  EXPECT_EQ(second->GetContents().size(), 2u);
  // The apply sweeps the expired first view out of the list.
  EXPECT_EQ(reader->anonymous_views.size(), 1u);
}

TEST_F(NamedViewTest, KeptViewIsSharedAndOutlivesItsHandles) {
  auto one = reader->CreateView<Order>("keep_alive_order", true, nullptr);
  // The name finds the existing kept view, so this call's filter is ignored and both handles share
  // one implementation.
  auto two = reader->CreateView<Order>("keep_alive_order", true, Alive);  // filter not used
  EXPECT_NE(one, two);
  EXPECT_EQ(&one->GetContents(), &two->GetContents());
  one.reset();
  two.reset();
  Apply(MakeOrder("a", "1", 0));
  auto three = reader->CreateView<Order>("keep_alive_order", false, Alive);
  // The status-0 order is filed because the view keeps its first, null filter and stayed alive
  // with no handle.
  EXPECT_EQ(three->GetContents().size(), 1u);  // updated while no handle was held
}

TEST_F(NamedViewTest, WeakViewIsRebuiltAfterItsHandlesGo) {
  Apply(MakeOrder("a", "1", 1));
  auto one = reader->CreateView<Order>("orders", false, Alive);
  int calls = 0;
  one->AddInsertCallback("x", [&](auto) { ++calls; });
  // Asking to keep an existing weak name returns it unchanged, and it stays weak.
  auto same = reader->CreateView<Order>("orders", true, nullptr);  // does not become kept
  EXPECT_EQ(same->impl, one->impl);
  EXPECT_TRUE(reader->kept_views.empty());
  // The old implementation's address may be reused, so its end is checked
  // instead of comparing addresses.
  std::weak_ptr<vexa::NodeDbViewImpl<Order>> old_impl = one->impl;
  one.reset();
  same.reset();
  EXPECT_TRUE(old_impl.expired());
  Apply(MakeOrder("a", "2", 1));
  // The rebuilt view is new: it sees both orders but has none of the old callbacks, and its fill
  // calls nothing.
  auto rebuilt = reader->CreateView<Order>("orders", false, nullptr);
  EXPECT_EQ(rebuilt->GetContents().size(), 2u);
  EXPECT_TRUE(rebuilt->impl->insert_callbacks.empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(NamedViewTest, NameOfAnotherTypeThrowsAndChangesNothing) {
  auto kept = reader->CreateView<Order>("k", true, nullptr);
  // The name belongs to an Order view, so asking for a Quote view under it throws
  // bad_variant_access.
  EXPECT_THROW(reader->CreateView<Quote>("k", true, nullptr), std::bad_variant_access);
  { auto weak = reader->CreateView<Order>("w", false, nullptr); }
  // Expired but not yet pruned: the type is tested before the weak reference.
  EXPECT_THROW(reader->CreateView<Quote>("w", false, nullptr), std::bad_variant_access);
  // The failed calls leave both registries as they were.
  EXPECT_EQ(reader->weak_views.size(), 1u);
  EXPECT_EQ(reader->kept_views.size(), 1u);
  EXPECT_EQ(reader->weak_views.at("w").index(), Db::kIndex<Order>);
}

TEST_F(NamedViewTest, ThrowingFilterDuringCreationLeavesNoRegistration) {
  Apply(MakeOrder("a", "1", 1));
  auto boom = [](const auto&) -> bool { throw std::runtime_error("filter"); };
  // The filter runs on the existing order during creation; its exception passes out and no
  // registry entry is kept.
  EXPECT_THROW(reader->CreateView<Order>(boom), std::runtime_error);
  EXPECT_THROW(reader->CreateView<Order>("n", true, boom), std::runtime_error);
  EXPECT_TRUE(reader->anonymous_views.empty());
  EXPECT_TRUE(reader->kept_views.empty());
}

TEST_F(NamedViewTest, EndOfStepPassServesEveryRegistry) {
  std::vector<std::string> calls;
  auto anon = reader->CreateView<Order>(nullptr);
  auto kept = reader->CreateView<Order>("k", true, nullptr);
  anon->AddUpdateCallback("1", [&](auto n, bool) { calls.push_back("anon " + n->key); });
  kept->AddUpdateCallback("1", [&](auto n, bool) { calls.push_back("kept " + n->key); });
  Apply(MakeOrder("a", "1", 1));
  reader->RunUpdateCallbacks(true);
  // The pass calls anonymous views before kept ones, each with the changed node.
  EXPECT_EQ(calls, (std::vector<std::string>{"anon a|1", "kept a|1"}));
  calls.clear();
  reader->RunUpdateCallbacks(true);
  // The first pass empties the changed sets, so a second pass calls nothing.
  EXPECT_TRUE(calls.empty());
}

}  // namespace
