/*
 * Checks the aggregating view, which groups source nodes by a key taken from their records into
 * merged nodes and folds each record in or out through one merge function. An update splits the
 * source's old record out of its merged node and merges the new one into a copy, so merged records
 * already handed out keep their values. Each test drives Update the way the apply path does, then
 * reads merged_nodes, sources, changed and commit_changes. For each source, commit_changes records
 * the first node it left and the last node it joined since it was cleared.
 */
#include "vexa/store/node_db_advance_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_records.h"

namespace {

using store_test::MakePosition;
using store_test::Position;
using View = vexa::NodeDbAdvanceView<Position>;
using Node = vexa::NodePtr<Position>;

// Sums the volumes of the positions of one account; counts merge calls.
class AdvanceViewTest : public ::testing::Test {
 protected:
  // The fixture's view keys positions by account. It adds the source volume on merge and subtracts
  // it on split, and only records with volume zero or more may join.
  AdvanceViewTest()
      : view([](const auto& p) { return p->account; },
             [this](Node, Position* merged, const Position* source, bool& merge) {
               ++merge_calls;
               // The bool tells merge from split, so one function serves both directions;
               // splitting a volume of 3 from a total of 13 leaves 10.
               merged->volume += merge ? source->volume : -source->volume;
             },
             [](const auto& p) { return p->volume >= 0; }) {}

  // Applies a record to a source node as the apply path does.
  void Apply(const Node& source, std::shared_ptr<const Position> record) {
    // latest is set before Update and notified only after it, so the view still finds the old
    // record in notified and can split it out.
    source->latest = std::move(record);
    view.Update(source);
    source->notified = source->latest;
  }

  Node Source(const std::string& key) { return std::make_shared<vexa::ContentNode<Position>>(key); }

  int merge_calls = 0;
  View view;
};

TEST_F(AdvanceViewTest, FirstMergeMakesTheMergedNode) {
  auto source = Source("x");
  Apply(source, MakePosition("a", "x", 3));
  Node merged = view.merged_nodes.at("a");
  EXPECT_EQ(merged->latest->volume, 3);
  EXPECT_EQ(merged->notified, merged->latest);
  EXPECT_EQ(view.sources.at(merged).count(source), 1u);
  EXPECT_EQ(view.changed.count(merged), 1u);
  EXPECT_EQ(view.commit_changes.at(source).node_left, nullptr);
  EXPECT_EQ(view.commit_changes.at(source).node_joined, merged);
  // The map's key points into the merged node's own key string, not into a temporary.
  EXPECT_EQ(view.merged_nodes.begin()->first.data(), merged->key.data());
}

TEST_F(AdvanceViewTest, SameKeyUpdateSplitsThenMergesWithCopyOnWrite) {
  auto source = Source("x");
  Apply(source, MakePosition("a", "x", 3));
  Node merged = view.merged_nodes.at("a");
  auto before = merged->latest;
  view.changed.clear();
  view.commit_changes.clear();
  Apply(source, MakePosition("a", "x", 5));
  EXPECT_EQ(merged->latest->volume, 5);
  EXPECT_EQ(before->volume, 3);  // the earlier merged record is unchanged
  // Three calls in all: one merge for the first apply, then a split of 3 and a merge of 5 for the
  // second.
  EXPECT_EQ(merge_calls, 3);
  EXPECT_EQ(view.changed.size(), 1u);
  // A source that leaves and rejoins the same node records it as both left and joined.
  EXPECT_EQ(view.commit_changes.at(source).node_left, merged);
  EXPECT_EQ(view.commit_changes.at(source).node_joined, merged);
}

TEST_F(AdvanceViewTest, ReKeyLeaveAndCommitChangesOverAPeriod) {
  auto source = Source("x");
  auto other = Source("y");
  Apply(other, MakePosition("a", "y", 10));
  Apply(source, MakePosition("a", "x", 3));
  Node a = view.merged_nodes.at("a");
  view.changed.clear();
  view.commit_changes.clear();

  Apply(source, MakePosition("b", "x", 3));  // re-key: leaves a, joins b
  Node b = view.merged_nodes.at("b");
  // a held 13, which is 10 from y plus 3 from x; splitting x's 3 leaves 10.
  EXPECT_EQ(a->latest->volume, 10);
  EXPECT_EQ(b->latest->volume, 3);
  EXPECT_EQ(view.sources.at(a).count(source), 0u);
  EXPECT_EQ(view.sources.at(b).count(source), 1u);
  EXPECT_EQ(view.changed, (vexa::NodeSet<Position>{a, b}));
  EXPECT_EQ(view.commit_changes.at(source).node_left, a);
  EXPECT_EQ(view.commit_changes.at(source).node_joined, b);

  Apply(source, MakePosition("c", "x", 3));  // second move in the period
  Node c = view.merged_nodes.at("c");
  // node_left keeps the first node left in the period, while node_joined follows the latest join.
  EXPECT_EQ(view.commit_changes.at(source).node_left, a);
  EXPECT_EQ(view.commit_changes.at(source).node_joined, c);

  Apply(source, MakePosition("c", "x", -1));  // stops passing the filter: split only
  // The failing record is split from c without a new merge, so c's total drops from 3 to 0.
  EXPECT_EQ(c->latest->volume, 0);
  EXPECT_TRUE(view.sources.at(c).empty());  // the merged node stays
  EXPECT_EQ(view.commit_changes.at(source).node_joined, nullptr);

  Apply(source, nullptr);  // deleted while failing: nothing to split
  EXPECT_EQ(view.commit_changes.at(source).node_joined, nullptr);
  // a, b and c all remain; a merged node emptied of sources is not removed.
  EXPECT_EQ(view.merged_nodes.size(), 3u);
}

TEST_F(AdvanceViewTest, NeitherPassingAddsNoCommitChange) {
  auto source = Source("x");
  Apply(source, MakePosition("a", "x", -1));
  Apply(source, MakePosition("a", "x", -2));
  // When neither the old nor the new record passes the filter, Update does nothing.
  EXPECT_TRUE(view.commit_changes.empty());
  EXPECT_TRUE(view.merged_nodes.empty());
  EXPECT_EQ(merge_calls, 0);
}

TEST_F(AdvanceViewTest, SplitOfUnknownKeyIsEmpty) {
  // Splitting a record whose key has no merged node returns null without calling the merge
  // function.
  EXPECT_EQ(view.SplitContent(MakePosition("zz", "x", 1)), nullptr);
  EXPECT_EQ(merge_calls, 0);
}

TEST_F(AdvanceViewTest, FailedFirstMergeLeavesNoRecordlessNode) {
  // Built with only a key and a merge function, and the merge throws on its first call.
  View failing([](const auto& p) { return p->account; },
               [](Node, Position*, const Position*, bool&) { throw std::runtime_error("merge"); });
  auto source = Source("x");
  source->latest = MakePosition("a", "x", 1);
  EXPECT_THROW(failing.Update(source), std::runtime_error);
  // The merged node made for the failed first merge is not left behind without a record.
  EXPECT_TRUE(failing.merged_nodes.empty());
}

TEST(AdvanceViewFunctions, EmptyKeyFunctionThrows) {
  View view(nullptr, [](Node, Position*, const Position*, bool&) {});
  auto source = std::make_shared<vexa::ContentNode<Position>>("x");
  source->latest = MakePosition("a", "x", 1);
  // An empty key function surfaces from Update as std::bad_function_call.
  EXPECT_THROW(view.Update(source), std::bad_function_call);
}

}  // namespace
