// The account history: one trade entry per trade, one snapshot entry per
// settled day, in the layout the end-of-backtest report reads.
#include <limits>
#include <set>
#include <vector>

#include "simulator/sim_fixture.h"
#include "vexa/base/rapidjson.h"

namespace simtest {
namespace {

using vexa::future::AccountHisRecord;

// Predicate in the (previous, current) shape that GroupRecords and SelectRecords call with a
// window of 2: it ignores the previous entry and matches the current one by type. The tests pass 3
// to pick trade entries and 8 to pick day snapshots.
bool IsType(int type, const AccountHisRecord&, const AccountHisRecord& r) {
  return r.type == type;
}

// Reads an entry as the report does: member names exact, enum names from
// fixed tables, times as integers, money as numbers.
struct ReadTrade {
  // Only the members the tests compare are kept; the other members of the trade are type-checked
  // in ParseTrade and then dropped.
  std::string direction, offset, order_id, user_id;
  int volume = 0;
  double price = 0, commission = 0;
  int64_t trade_date_time = 0;
};

// Uses EXPECT rather than ASSERT throughout because gtest's ASSERT macros can only be used in
// functions returning void. A bad member is reported by key and the check goes on.
ReadTrade ParseTrade(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  EXPECT_FALSE(doc.HasParseError()) << text;
  const auto& t = doc["trade"];
  for (const char* key : {"user_id", "exchange_id", "instrument_id", "order_id",
                          "exchange_trade_id", "direction", "offset"}) {
    EXPECT_TRUE(t[key].IsString()) << key;
  }
  EXPECT_TRUE(t["seqno"].IsInt());
  EXPECT_TRUE(t["volume"].IsInt());
  EXPECT_TRUE(t["trade_date_time"].IsInt64());
  EXPECT_TRUE(t["price"].IsNumber());
  EXPECT_TRUE(t["commission"].IsNumber());
  // Positional aggregate initialisation: the values must follow the member order of ReadTrade
  // (direction, offset, order_id, user_id, volume, price, commission, trade_date_time).
  ReadTrade r{t["direction"].GetString(),  t["offset"].GetString(),
              t["order_id"].GetString(),   t["user_id"].GetString(),
              t["volume"].GetInt(),        t["price"].GetDouble(),
              t["commission"].GetDouble(), t["trade_date_time"].GetInt64()};
  // count on a std::set acts as a membership test, so a direction or offset name outside these
  // tables fails the check.
  EXPECT_TRUE(std::set<std::string>({"kBuy", "kSell"}).count(r.direction)) << r.direction;
  EXPECT_TRUE(std::set<std::string>({"kOpen", "kClose", "kCloseToday"}).count(r.offset))
      << r.offset;
  return r;
}

class HistoryTest : public SimFixture {};

// The second sell closes yesterday's lot, so it is booked as kClose rather than kCloseToday. The
// three trades and two settlements give the five entries.
TEST_F(HistoryTest, TradesAndOneSnapshotPerSettledDay) {
  Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 2});
  Place({kCu, Direction::kSell, Offset::kCloseToday, 69990, 1});
  market_.QuoteOf(kCu).settlement = 70000;
  // The second day is 86400 seconds later, written in nanoseconds.
  const int64_t day1 = kNow, day2 = kNow + 86400000000000;
  sim_.Settle(day1, now_);
  Place({kCu, Direction::kSell, Offset::kClose, 69990, 1});  // a history lot
  sim_.Settle(day2, now_);

  auto all = history_.ListRecords(0, std::numeric_limits<int64_t>::max());
  ASSERT_EQ(all.size(), 5u);

  // Consecutive trade entries form one group and each snapshot ends it: [open, close today],
  // snapshot, [close], snapshot, which gives groups of 2 and 1.
  auto groups =
      history_.GroupRecords(all, 2, [](const auto& a, const auto& b) { return IsType(3, a, b); });
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[0].records.size(), 2u);
  ASSERT_EQ(groups[1].records.size(), 1u);
  ReadTrade open = ParseTrade(groups[0].records[0].content);
  ReadTrade close_today = ParseTrade(groups[0].records[1].content);
  ReadTrade close_his = ParseTrade(groups[1].records[0].content);
  EXPECT_EQ(open.direction, "kBuy");
  EXPECT_EQ(open.offset, "kOpen");
  EXPECT_EQ(open.volume, 2);
  EXPECT_DOUBLE_EQ(open.price, 70010);
  // The fee is 2 per lot, so opening 2 lots costs 4. Adding the 2 for the close today gives the
  // day's 6.
  EXPECT_DOUBLE_EQ(open.commission, 4);
  EXPECT_EQ(open.user_id, "acc");
  EXPECT_EQ(open.trade_date_time, kNow);
  EXPECT_EQ(close_today.offset, "kCloseToday");
  EXPECT_EQ(close_his.offset, "kClose");
  EXPECT_EQ(close_his.direction, "kSell");

  // Takes the type-8 entries in written order, one per settled day, so snaps[0] belongs to day1
  // and snaps[1] to day2.
  auto snaps =
      history_.SelectRecords(all, 2, [](const auto& a, const auto& b) { return IsType(8, a, b); });
  ASSERT_EQ(snaps.size(), 2u);
  // The balances at each day's end are kept so the second day's pre_balance can be checked against
  // the first day's balance.
  double day_end[2] = {};
  int64_t days[] = {day1, day2};
  for (int i = 0; i < 2; ++i) {
    rapidjson::Document doc;
    doc.Parse(snaps[i].content.c_str());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(doc["datetime"].GetInt64(), days[i]);
    const auto& a = doc["snaps"]["acc"]["account"];
    for (const char* key : {"pre_balance", "deposit", "withdraw", "close_profit", "commission",
                            "premium", "position_profit", "float_profit", "balance", "margin",
                            "frozen_margin", "frozen_commission", "frozen_premium", "available",
                            "risk_ratio", "option_market_value"}) {
      EXPECT_TRUE(a[key].IsNumber()) << key;
    }
    EXPECT_STREQ(a["currency"].GetString(), "CNY");
    double pre = a["pre_balance"].GetDouble();
    day_end[i] = a["balance"].GetDouble();
    // Each day starts where the last one ended.
    EXPECT_DOUBLE_EQ(pre, i == 0 ? kOpeningBalance : day_end[0]);
    // The balance identity must hold exactly apart from rounding: pre_balance + close_profit +
    // position_profit - commission + deposit - withdraw.
    EXPECT_NEAR(day_end[i],
                pre + a["close_profit"].GetDouble() + a["position_profit"].GetDouble() -
                    a["commission"].GetDouble() + a["deposit"].GetDouble() -
                    a["withdraw"].GetDouble(),
                1e-6);
  }
  // Day 1: open 2 at 70010, close 1 at 69990 (-100), the other held to 70000 (-50), fees 6.
  EXPECT_NEAR(day_end[0], 10000000 - 100 - 50 - 6, 1e-6);
}

// A trade is kept as the store's record of it; its text is written only
// when the history is listed, in the layout above.
TEST_F(HistoryTest, ATradeIsKeptAsItsRecordAndListedAsText) {
  // No settlement here, so the history holds only these two trade entries.
  Place({kCu, Direction::kBuy, Offset::kOpen, 70010, 2});
  Place({kCu, Direction::kSell, Offset::kCloseToday, 69990, 1});
  const int64_t all = std::numeric_limits<int64_t>::max();
  std::vector<const AccountHisRecord*> kept;
  // The callback collects the addresses of the records it is handed, so the checks below see what
  // the store holds before anything is written as text.
  history_.VisitRecords(0, all, [&](const AccountHisRecord& r) { kept.push_back(&r); });
  ASSERT_EQ(kept.size(), 2u);
  for (const AccountHisRecord* entry : kept) {
    // Until listed, each entry carries its trade object and an empty content.
    ASSERT_NE(entry->trade, nullptr);
    EXPECT_TRUE(entry->content.empty());
  }
  // Entries come in written order, so the second one is the close-today sale.
  const vexa::future::Trade& close = *kept[1]->trade;
  EXPECT_EQ(close.user_id, "acc");
  EXPECT_EQ(close.Symbol(), kCu);
  EXPECT_EQ(close.direction, Direction::kSell);
  EXPECT_EQ(close.offset, Offset::kCloseToday);
  EXPECT_EQ(close.volume, 1);
  EXPECT_EQ(close.price, 69990);
  // One lot at the fee of 2 per lot.
  EXPECT_EQ(close.commission, 2);
  EXPECT_EQ(close.trade_date_time, kNow);

  // ListRecords writes the text. It must match byte for byte: member order, seqno 1 for the second
  // trade, prices as floating numbers with ".0", and the time as the integer kNow checked above.
  const auto listed = history_.ListRecords(0, all);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(
      listed[1].content,
      R"({"trade":{"seqno":1,"user_id":"acc","exchange_id":"SHFE","instrument_id":"cu2601",)"
      R"("order_id":"1","exchange_trade_id":"1","direction":"kSell","offset":"kCloseToday",)"
      R"("volume":1,"price":69990.0,"trade_date_time":1767225600000000000,"commission":2.0}})");
}

TEST_F(HistoryTest, ListRecordsBoundsAndWindows) {
  // A standalone service, so the times and types below are the only entries.
  vexa::history::AccountHisService s;
  // Six entries at times 0, 10, ..., 50 with content "0" to "5". Entries 2 and 5 are type 8 and
  // the rest type 3, giving types 3, 3, 8, 3, 3, 8.
  for (int i = 0; i < 6; ++i) s.Append({i * 10, i % 3 == 2 ? 8 : 3, std::to_string(i)});
  // Bounds inclusive and accepted in either order, written order kept.
  EXPECT_EQ(s.ListRecords(50, 10).size(), 5u);
  // Entries with times 10 through 50 are returned oldest first, so the first one is "1".
  EXPECT_EQ(s.ListRecords(10, 50).front().content, "1");
  auto all = s.ListRecords(0, 100);
  auto trades = [](const auto& a, const auto& b) { return IsType(3, a, b); };
  // The trade runs are entries 0–1 and 3–4. The second group's start and end are the times of its
  // first and last entries, 30 and 40.
  auto groups = s.GroupRecords(all, 2, trades);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].records.size(), 2u);
  EXPECT_EQ(groups[1].start, 30);
  EXPECT_EQ(groups[1].end, 40);
  // The window of 2 hands over the previous entry (an empty one for the first).
  std::vector<int> prev_types;
  // Returning false selects nothing; the predicate only records which previous entry each call
  // receives.
  s.SelectRecords(all, 2, [&](const auto& prev, const auto&) {
    prev_types.push_back(prev.type);
    return false;
  });
  // The first call gets a default entry of type 0; each later call gets the type of the entry just
  // before it.
  EXPECT_EQ(prev_types, (std::vector<int>{0, 3, 3, 8, 3, 3}));
  // A window of 3 is refused with std::invalid_argument.
  EXPECT_THROW(s.SelectRecords(all, 3, trades), std::invalid_argument);
}

}  // namespace
}  // namespace simtest
