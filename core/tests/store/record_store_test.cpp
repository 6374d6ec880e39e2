// The store over the real record types.
#include "vexa/store/record_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Builds a futures order with only the account and the order id set.
std::shared_ptr<vexa::future::Order> FutureOrder(const std::string& account,
                                                 const std::string& id) {
  auto order = std::make_shared<vexa::future::Order>();
  order->user_key = account;
  order->order_id = id;
  return order;
}

TEST(RecordStore, RecordsThisSystemMakesLandUnderTheirKeys) {
  vexa::NodeDb db;
  auto reader = db.AddReader();
  // The second function keys the view's contents by order id rather than by the node key.
  auto orders =
      db.CreateView<vexa::future::Order>(nullptr, [](const auto& o) { return o->order_id; });

  auto order_node = db.ReplaceRecord(FutureOrder("sim", "lumak2|1"));
  // Order nodes are keyed by the account and the order id joined with a bar.
  EXPECT_EQ(order_node->key, "sim|lumak2|1");
  EXPECT_EQ(orders->GetContents().at("lumak2|1"), order_node);

  auto position = std::make_shared<vexa::future::Position>();
  position->user_key = "sim";
  position->exchange_id = "SHFE";
  position->instrument_id = "cu2601";
  // The position key is built from the account and from the exchange and instrument joined by a
  // dot.
  EXPECT_EQ(db.ReplaceRecord(position)->key, "sim|0|SHFE.cu2601");

  auto account = std::make_shared<vexa::future::Account>();
  account->user_key = "sim";
  EXPECT_EQ(db.ReplaceRecord(account)->key, "sim|0|CNY");

  auto stock_order = std::make_shared<vexa::security::Order>();
  stock_order->user_key = "stock";
  stock_order->order_id = "9";
  // Security orders go into their own node map, keyed by account and order id.
  EXPECT_EQ(db.ReplaceRecord(stock_order)->key, "stock|9");
  EXPECT_EQ(reader->Nodes<vexa::security::Order>().size(), 1u);
}

TEST(RecordStore, ReplaceCheckCoversTheFuturesRecordsOnly) {
  vexa::NodeDb db;
  db.AddReader();
  // With replace_check on, default-built futures accounts and positions and an order with an empty
  // account throw invalid_argument, while a default-built security order is accepted.
  db.replace_check = true;
  EXPECT_THROW(db.ReplaceRecord(FutureOrder("", "1")), std::invalid_argument);
  EXPECT_THROW(db.ReplaceRecord(std::make_shared<vexa::future::Account>()), std::invalid_argument);
  EXPECT_THROW(db.ReplaceRecord(std::make_shared<vexa::future::Position>()), std::invalid_argument);
  EXPECT_NO_THROW(db.ReplaceRecord(std::make_shared<vexa::security::Order>()));
  EXPECT_NO_THROW(db.ReplaceRecord(FutureOrder("sim", "1")));
}

TEST(RecordStore, NamedViewOfAnotherTypeThrows) {
  vexa::NodeDb db;
  auto reader = db.AddReader();
  auto kept = reader->CreateView<vexa::future::Order>("keep_alive_order", true, nullptr);
  // The kept name belongs to an Order view, so a Trade view under the same name throws.
  EXPECT_THROW(reader->CreateView<vexa::future::Trade>("keep_alive_order", true, nullptr),
               std::bad_variant_access);
}

TEST(RecordStore, AggregatingViewOfPositionsSumsAndCopiesOnWrite) {
  vexa::NodeDb db;
  auto reader = db.AddReader();
  using Position = vexa::future::Position;
  // Sums float_profit_long per account; the view has no filter, so every position joins.
  auto total = std::make_shared<vexa::NodeDbAdvanceView<Position>>(
      [](const auto& p) { return p->user_key.str(); },
      [](auto, Position* merged, const Position* source, bool& merge) {
        merged->float_profit_long += merge ? source->float_profit_long : -source->float_profit_long;
      });
  reader->AddAdvanceView(total);
  auto make = [](std::string symbol, double profit) {
    auto p = std::make_shared<Position>();
    p->user_key = "sim";
    p->exchange_id = "SHFE";
    p->instrument_id = symbol;
    p->float_profit_long = profit;
    return p;
  };
  db.ReplaceRecord(make("cu2601", 10));
  // There is one merged node per account, and both instruments fold into it.
  auto merged = total->merged_nodes.at("sim");
  auto first = merged->latest;
  db.ReplaceRecord(make("al2601", 5));
  // 10 from cu2601 plus 5 from al2601.
  EXPECT_EQ(merged->latest->float_profit_long, 15);
  EXPECT_EQ(first->float_profit_long, 10);  // records already handed out never change
  // Replacing cu2601 splits out its 10 and merges in 1: 15 - 10 + 1 = 6.
  db.ReplaceRecord(make("cu2601", 1));
  EXPECT_EQ(merged->latest->float_profit_long, 6);
}

}  // namespace
