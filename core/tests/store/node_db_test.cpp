#include "vexa/store/node_db.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_records.h"

namespace {

using store_test::Db;
using store_test::MakeOrder;
using store_test::MakePosition;
using store_test::MakeQuote;
using store_test::Order;
using store_test::Position;
using store_test::Quote;

class NodeDbTest : public ::testing::Test {
 protected:
  NodeDbTest() : reader(db.AddReader()) {}

  template <typename T>
  vexa::NodePtr<T> Apply(const std::string& key, std::shared_ptr<T> record) {
    db.Enqueue<T>(key, std::move(record));
    reader->ApplyPending();
    return reader->Nodes<T>().count(key) ? reader->Nodes<T>().at(key) : nullptr;
  }

  Db db;
  std::shared_ptr<Db::Reader> reader;
};

TEST_F(NodeDbTest, NodeLifecycleCreateReuseDeleteRecreate) {
  auto order = MakeOrder("a", "1", 1);
  Db::Action first{"a|1", Db::Content(order)};
  auto node = reader->ApplyActionContent(&first, order);
  EXPECT_EQ(node->key, "a|1");
  EXPECT_EQ(reader->current_action, &first);
  EXPECT_EQ(node->latest, order);
  EXPECT_EQ(node->notified, order);
  ASSERT_EQ(reader->Nodes<Order>().size(), 1u);
  // The map key views the node's own key, not the action's.
  EXPECT_EQ(reader->Nodes<Order>().begin()->first.data(), node->key.data());
  EXPECT_EQ(reader->Touched<Order>().count(node), 1u);

  auto changed = MakeOrder("a", "1", 2);
  Db::Action second{"a|1", Db::Content(changed)};
  EXPECT_EQ(reader->ApplyActionContent(&second, changed), node);
  EXPECT_EQ(node->latest, changed);
  EXPECT_EQ(node->notified, changed);
  EXPECT_EQ(reader->Touched<Order>().size(), 1u);

  Db::Action deletion{"a|1", Db::Content(std::shared_ptr<Order>())};
  EXPECT_EQ(reader->ApplyActionContent(&deletion, std::shared_ptr<Order>()), node);
  EXPECT_TRUE(reader->Nodes<Order>().empty());
  EXPECT_FALSE(node->latest);
  EXPECT_FALSE(node->notified);
  EXPECT_EQ(reader->Touched<Order>().count(node), 1u);

  auto again = MakeOrder("a", "1", 3);
  Db::Action recreate{"a|1", Db::Content(again)};
  auto fresh = reader->ApplyActionContent(&recreate, again);
  EXPECT_NE(fresh, node);
  EXPECT_FALSE(node->latest);
  EXPECT_EQ(reader->Nodes<Order>().at("a|1"), fresh);
}

TEST_F(NodeDbTest, DeletingAnUnknownKeyMakesATouchedNodeOutsideTheMap) {
  std::vector<bool> seen_latest;
  auto view = reader->CreateView<Order>(nullptr);
  view->AddInsertCallback("1", [&](auto n) { seen_latest.push_back(bool(n->latest)); });
  EXPECT_EQ(Apply<Order>("x|9", nullptr), nullptr);
  EXPECT_EQ(reader->Touched<Order>().size(), 1u);
  EXPECT_TRUE(reader->Nodes<Order>().empty());
  EXPECT_TRUE(seen_latest.empty());  // nothing was ever notified: the view stays untouched
}

TEST_F(NodeDbTest, ViewsAreToldWithLatestSetAndNotifiedStillOld) {
  auto first = MakeQuote("SHFE.cu2601", 1);
  auto second = MakeQuote("SHFE.cu2601", 2);
  Apply<Quote>("SHFE.cu2601", first);
  std::shared_ptr<const Quote> latest, notified;
  auto view = reader->CreateView<Quote>(nullptr);
  view->AddInsertCallback("1", [&](auto n) {
    latest = n->latest;
    notified = n->notified;
  });
  Apply<Quote>("SHFE.cu2601", second);
  EXPECT_EQ(latest, second);
  EXPECT_EQ(notified, first);
}

// Records the order in which views of every registry are told about a node.
struct OrderLog {
  std::vector<std::string> calls;
  auto Recorder(const std::string& name) {
    return [this, name](vexa::NodePtr<Order>) { calls.push_back(name); };
  }
};

TEST_F(NodeDbTest, RegistriesAreToldInFixedOrder) {
  OrderLog log;
  auto anon2 = reader->CreateView<Order>(nullptr);
  auto anon1 = reader->CreateView<Order>(nullptr);
  auto weak_b = reader->CreateView<Order>("b", false, nullptr);
  auto weak_a = reader->CreateView<Order>("a", false, nullptr);
  auto kept_z = reader->CreateView<Order>("z", true, nullptr);
  auto kept_y = reader->CreateView<Order>("y", true, nullptr);
  auto advance = std::make_shared<vexa::NodeDbAdvanceView<Order>>(
      [](const auto& r) { return r->account; },
      [&](auto, Order*, const Order*, bool&) { log.calls.push_back("advance"); });
  reader->AddAdvanceView(advance);
  anon2->AddInsertCallback("1", log.Recorder("anon2"));
  anon1->AddInsertCallback("1", log.Recorder("anon1"));
  weak_b->AddInsertCallback("1", log.Recorder("weak_b"));
  weak_a->AddInsertCallback("1", log.Recorder("weak_a"));
  kept_z->AddInsertCallback("1", log.Recorder("kept_z"));
  kept_y->AddInsertCallback("1", log.Recorder("kept_y"));
  Apply<Order>("a|1", MakeOrder("a", "1", 1));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"anon2", "anon1", "kept_y", "kept_z", "weak_a",
                                                 "weak_b", "advance"}));
}

TEST_F(NodeDbTest, ExpiredEntriesArePrunedByAnApplyOfAnyType) {
  auto anon = reader->CreateView<Order>(nullptr);
  auto weak = reader->CreateView<Order>("w", false, nullptr);
  auto kept = reader->CreateView<Order>("k", true, nullptr);
  auto advance = std::make_shared<vexa::NodeDbAdvanceView<Order>>(
      [](const auto& r) { return r->account; }, [](auto, Order*, const Order*, bool&) {});
  reader->AddAdvanceView(advance);
  auto other = reader->CreateView<Quote>(nullptr);
  anon.reset();
  weak.reset();
  kept.reset();
  advance.reset();
  EXPECT_EQ(reader->anonymous_views.size(), 2u);  // not swept until an apply walks the list
  Apply<Position>("a|x", MakePosition("a", "x", 1));
  EXPECT_EQ(reader->anonymous_views.size(), 1u);  // the Quote view is alive
  EXPECT_TRUE(reader->weak_views.empty());
  EXPECT_TRUE(reader->advance_views.empty());
  EXPECT_EQ(reader->kept_views.size(), 1u);  // kept views are never removed
}

// An apply tells the views registered at its time: views made or dropped
// between two applies, and a view made and a record applied by a view's
// callback in the middle of an apply.
TEST_F(NodeDbTest, ApplyTellsTheViewsRegisteredAtItsTime) {
  OrderLog log;
  int version = 0;
  auto apply = [&] {
    log.calls.clear();
    Apply<Order>("a|1", MakeOrder("a", "1", ++version));
    return log.calls;
  };
  using Calls = std::vector<std::string>;
  auto anon = reader->CreateView<Order>(nullptr);
  anon->AddInsertCallback("1", log.Recorder("anon"));
  EXPECT_EQ(apply(), Calls{"anon"});
  EXPECT_EQ(apply(), Calls{"anon"});

  auto weak = reader->CreateView<Order>("w", false, nullptr);
  weak->AddInsertCallback("1", log.Recorder("weak"));
  auto kept = reader->CreateView<Order>("k", true, nullptr);
  kept->AddInsertCallback("1", log.Recorder("kept"));
  EXPECT_EQ(apply(), (Calls{"anon", "kept", "weak"}));
  EXPECT_EQ(apply(), (Calls{"anon", "kept", "weak"}));

  // A dropped view is swept by the next apply, whatever its type.
  anon.reset();
  Apply<Quote>("SHFE.cu2601", MakeQuote("SHFE.cu2601", 1));
  EXPECT_TRUE(reader->anonymous_views.empty());
  EXPECT_EQ(apply(), (Calls{"kept", "weak"}));

  // The kept view's callback makes a view and applies a record: that apply
  // tells the new view too; the apply it runs in goes on with the views it
  // started with; later applies tell the new view first.
  std::shared_ptr<vexa::NodeDbView<Order>> made;
  kept->AddInsertCallback("2", [&](vexa::NodePtr<Order>) {
    if (made) return;
    made = reader->CreateView<Order>(nullptr);
    made->AddInsertCallback("1", log.Recorder("made"));
    db.ReplaceRecord(MakeOrder("b", "1", 1));
  });
  EXPECT_EQ(apply(), (Calls{"kept", "made", "kept", "weak", "weak"}));
  EXPECT_EQ(apply(), (Calls{"made", "kept", "weak"}));
  EXPECT_EQ(apply(), (Calls{"made", "kept", "weak"}));
}

// The end-of-step pass calls the views with changed nodes in registry
// order, the first time over the registries and then over the routes the
// apply made; a pass after a step without change calls nothing and empties
// the latest pass's nodes.
TEST_F(NodeDbTest, EndOfStepPassCallsTheViewsWithChanges) {
  std::vector<std::string> calls;
  auto kept = reader->CreateView<Order>("k", true, nullptr);
  auto anon = reader->CreateView<Order>(nullptr);
  auto quotes = reader->CreateView<Quote>(nullptr);
  kept->AddUpdateCallback("1", [&](auto, bool) { calls.push_back("kept"); });
  anon->AddUpdateCallback("1", [&](auto, bool) { calls.push_back("anon"); });
  quotes->AddUpdateCallback("1", [&](auto, bool) { calls.push_back("quotes"); });
  for (int version : {1, 2}) {
    calls.clear();
    Apply<Order>("a|1", MakeOrder("a", "1", version));
    reader->RunUpdateCallbacks(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"anon", "kept"})) << version;
    EXPECT_EQ(anon->GetImpl()->second_set.size(), 1u);
    reader->RunUpdateCallbacks(true);
    EXPECT_EQ(calls.size(), 2u) << version;
    EXPECT_TRUE(anon->GetImpl()->second_set.empty());
    EXPECT_TRUE(kept->GetImpl()->second_set.empty());
  }

  // A callback of the pass makes a view and applies a record: the pass goes
  // on with the views it started with (the kept view, after it, passes both
  // records); the next pass calls the new view, and the anonymous view for
  // the record that came after its turn.
  std::shared_ptr<vexa::NodeDbView<Order>> made;
  anon->AddUpdateCallback("2", [&](auto, bool) {
    if (made) return;
    made = reader->CreateView<Order>(nullptr);
    made->AddUpdateCallback("1", [&](auto, bool) { calls.push_back("made"); });
    db.ReplaceRecord(MakeOrder("b", "1", 1));
  });
  calls.clear();
  Apply<Order>("a|1", MakeOrder("a", "1", 3));
  reader->RunUpdateCallbacks(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"anon", "kept", "kept"}));
  calls.clear();
  Apply<Order>("a|1", MakeOrder("a", "1", 4));
  reader->RunUpdateCallbacks(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"anon", "anon", "made", "made", "kept"}));
}

TEST_F(NodeDbTest, ViewsOfAnotherTypeAreNotTold) {
  int quote_calls = 0;
  auto quotes = reader->CreateView<Quote>(nullptr);
  quotes->AddInsertCallback("1", [&](auto) { ++quote_calls; });
  Apply<Order>("a|1", MakeOrder("a", "1", 1));
  EXPECT_EQ(quote_calls, 0);
  EXPECT_TRUE(quotes->GetContents().empty());
}

TEST_F(NodeDbTest, ThrowingViewDoesNotStopTheOthersAndNotifiedIsSet) {
  std::vector<std::string> calls;
  auto first = reader->CreateView<Order>(nullptr);
  auto second = reader->CreateView<Order>(nullptr);
  auto third = reader->CreateView<Order>("named", false, nullptr);
  first->AddInsertCallback("1", [&](auto) {
    calls.push_back("first");
    throw std::runtime_error("first failed");
  });
  second->AddInsertCallback("1", [&](auto) {
    calls.push_back("second");
    throw std::logic_error("second failed");
  });
  third->AddInsertCallback("1", [&](auto) { calls.push_back("third"); });
  auto order = MakeOrder("a", "1", 1);
  db.Enqueue<Order>("a|1", order);
  try {
    reader->ApplyPending();
    FAIL() << "expected the first view's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first failed");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
  auto node = reader->Nodes<Order>().at("a|1");
  EXPECT_EQ(node->notified, order);
  // Every view filed the node and marked it changed.
  for (auto* view : {first.get(), second.get(), third.get()}) {
    EXPECT_EQ(view->GetContents().size(), 1u);
    EXPECT_EQ(view->impl->changed.count(node), 1u);
  }
  EXPECT_EQ(reader->current_action, db.tail);
}

TEST(NodeDbQueue, ReplaceRecordPendingCounts) {
  Db db;
  auto r0 = db.AddReader();
  auto r1 = db.AddReader();
  auto r2 = db.AddReader();
  EXPECT_EQ(db.base_action->pending.load(), 3);

  auto order = MakeOrder("a", "1", 5);
  auto node = db.ReplaceRecord(order);
  ASSERT_NE(db.tail, nullptr);
  EXPECT_EQ(db.head, db.tail);
  EXPECT_EQ(db.tail->pending.load(), 3);
  EXPECT_EQ(db.base_action->pending.load(), 2);
  EXPECT_EQ(db.tail->key, "a|1");
  EXPECT_EQ(db.tail->content.index(), Db::kIndex<Order>);
  EXPECT_EQ(r0->current_action, db.tail);
  EXPECT_EQ(r0->Nodes<Order>().at("a|1"), node);
  EXPECT_EQ(node->latest, order);
  EXPECT_TRUE(r1->Nodes<Order>().empty());
  EXPECT_TRUE(r2->Nodes<Order>().empty());

  Db::Action* first = db.tail;
  db.ReplaceRecord(MakeOrder("a", "2", 5));
  EXPECT_EQ(first->pending.load(), 2);
  EXPECT_EQ(db.tail->pending.load(), 3);
  EXPECT_EQ(first->next, db.tail);

  // The other readers catch up in the engine step.
  r1->ApplyPending();
  r2->ApplyPending();
  EXPECT_EQ(r1->Nodes<Order>().size(), 2u);
  EXPECT_NE(r1->Nodes<Order>().at("a|1"), node);  // each reader has its own nodes
  EXPECT_EQ(db.base_action->pending.load(), 0);
  EXPECT_EQ(first->pending.load(), 0);
  db.FreeAppliedActions();
  EXPECT_EQ(db.head, db.tail);
  EXPECT_EQ(db.tail->pending.load(), 3);
}

TEST(NodeDbQueue, ReplaceRecordFirstAppliesWhatTheFirstReaderHasNotSeen) {
  Db db;
  auto r0 = db.AddReader();
  db.Enqueue<Quote>("q", MakeQuote("q", 1));
  db.ReplaceRecord(MakeOrder("a", "1", 1));
  EXPECT_EQ(r0->Nodes<Quote>().size(), 1u);
  EXPECT_EQ(r0->current_action, db.tail);
  EXPECT_EQ(db.head->pending.load(), 0);
  EXPECT_EQ(db.tail->pending.load(), 1);
}

TEST(NodeDbQueue, ReplaceCheck) {
  struct Case {
    bool flag;
    std::shared_ptr<Order> order;
    bool throws;
  };
  const Case cases[] = {
      {false, MakeOrder("", "1", 1), false},  // unchecked without the flag
      {true, MakeOrder("a", "1", 1), false},
      {true, MakeOrder("", "1", 1), true},
      {true, MakeOrder("a", "", 1), true},
  };
  for (const Case& c : cases) {
    Db db;
    auto reader = db.AddReader();
    db.replace_check = c.flag;
    if (c.throws) {
      EXPECT_THROW(db.ReplaceRecord(c.order), std::invalid_argument);
      // Nothing was queued or applied.
      EXPECT_EQ(db.tail, nullptr);
      EXPECT_TRUE(reader->Nodes<Order>().empty());
      EXPECT_EQ(db.base_action->pending.load(), 1);
    } else {
      EXPECT_NO_THROW(db.ReplaceRecord(c.order));
    }
  }
  // Types without the check are never checked, whatever the flag.
  Db db;
  db.AddReader();
  db.replace_check = true;
  EXPECT_NO_THROW(db.ReplaceRecord(MakeQuote("", 1)));
}

TEST(NodeDbQueue, ReplaceRecordTellsTheFirstReadersViewsAtOnce) {
  Db db;
  auto r0 = db.AddReader();
  auto view = db.CreateView<Order>([](const auto& o) { return o->status == 5; });
  auto node = db.ReplaceRecord(MakeOrder("a", "1", 5));
  EXPECT_EQ(view->GetContents().at("a|1"), node);
  EXPECT_EQ(view->impl->changed.count(node), 1u);
}

TEST(NodeDbQueue, CommitSnapshotsMovesTouchedNodesOn) {
  Db db;
  auto reader = db.AddReader();
  auto a = MakeQuote("q", 1);
  auto b = MakeQuote("q", 2);
  db.Enqueue<Quote>("q", a);
  reader->ApplyPending();
  reader->CommitSnapshots();
  auto node = reader->Nodes<Quote>().at("q");
  EXPECT_EQ(node->snap, a);
  EXPECT_FALSE(node->prev_snap);
  EXPECT_TRUE(reader->Touched<Quote>().empty());
  // A step touching two types moves both on and leaves nothing touched.
  auto order = MakeOrder("a", "1", 1);
  db.Enqueue<Quote>("q", b);
  db.Enqueue<Order>("a|1", order);
  reader->ApplyPending();
  EXPECT_TRUE(reader->AnyTouched());
  reader->CommitSnapshots();
  EXPECT_FALSE(reader->AnyTouched());
  EXPECT_EQ(node->snap, b);
  EXPECT_EQ(node->prev_snap, a);
  EXPECT_EQ(node->Snap(), b);
  EXPECT_EQ(reader->Nodes<Order>().at("a|1")->snap, order);
  EXPECT_TRUE(reader->Touched<Order>().empty());
  EXPECT_FALSE(reader->Nodes<Order>().at("a|1")->marks.touched);
}

}  // namespace

// The touched set holds each applied node once, however often it is applied,
// and is walked in address order.
TEST_F(NodeDbTest, TouchedSetHoldsEachNodeOnceInAddressOrder) {
  std::set<vexa::NodePtr<Order>> applied;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20; ++i) {
      const std::string id = std::to_string(i);
      applied.insert(Apply<Order>("a|" + id, MakeOrder("a", id, round)));
    }
  }
  auto& touched = reader->Touched<Order>();
  EXPECT_EQ(touched.size(), 20u);
  const std::vector<vexa::NodePtr<Order>> walked(touched.begin(), touched.end());
  EXPECT_EQ(walked, std::vector<vexa::NodePtr<Order>>(applied.begin(), applied.end()));
  EXPECT_EQ(touched.count(*applied.begin()), 1u);
}
