// The versioned rows of the pushed documents, and the live curve's points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json_diff.h"
#include "vexa/base/time.h"
#include "web_gui/diff_tracker.h"
#include "web_gui/live_curve.h"
#include "web_gui/row_log.h"

namespace {

using Lumak2::web::LiveCurve;
using Lumak2::web::RowLog;

TEST(RowLog, ConnectionsGetTheRowsChangedSinceTheirVersion) {
  RowLog log;
  EXPECT_EQ(log.Version(), 0u);
  log.Set("o1", R"({"v":1})");
  log.Set("o2", R"({"v":2})");
  log.Set("o1", R"({"v":1})");  // the same text: no change
  EXPECT_EQ(log.Version(), 2u);
  std::string all;
  EXPECT_EQ(log.AppendSince(0, all), 2u);
  EXPECT_EQ(all, R"("o1":{"v":1},"o2":{"v":2})");
  log.Set("o1", R"({"v":3})");  // changed: now the newest
  std::string since;
  EXPECT_EQ(log.AppendSince(2, since), 1u);
  EXPECT_EQ(since, R"("o1":{"v":3})");
  std::string nothing;
  EXPECT_EQ(log.AppendSince(log.Version(), nothing), 0u);
  EXPECT_EQ(nothing, "");
  EXPECT_EQ(log.Size(), 2u);
}

TEST(RowLog, TablesOfAConnectionMoveItsVersionsOn) {
  Lumak2::web::OrderTradeRows rows;
  rows.orders.Set("a\"b", R"({"x":1})");
  Lumak2::web::OrderTradeRows::Seen seen;
  EXPECT_TRUE(rows.ChangedSince(seen));
  rapidjson::Document diff;
  diff.SetObject();
  diff.AddMember("strategy", 1, diff.GetAllocator());
  EXPECT_TRUE(rows.AddTo(diff, seen, diff.GetAllocator()));
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  diff.Accept(writer);
  EXPECT_EQ(std::string(buffer.GetString()), R"({"strategy":1,"orders":{"a\"b":{"x":1}}})");
  EXPECT_EQ(seen.orders, 1u);
  EXPECT_EQ(seen.trades, 0u);
  EXPECT_FALSE(rows.ChangedSince(seen));
  rapidjson::Document again;
  EXPECT_FALSE(rows.AddTo(again, seen, again.GetAllocator()));
  EXPECT_TRUE(again.IsNull());
}

TEST(RowLog, RowTextLeavesNullsOutAndNanAsDash) {
  rapidjson::Document document;
  rapidjson::Value row(rapidjson::kObjectType);
  row.AddMember("a", 1.5, document.GetAllocator());
  row.AddMember("b", rapidjson::Value(), document.GetAllocator());
  row.AddMember("c", std::nan(""), document.GetAllocator());
  EXPECT_EQ(Lumak2::web::RowText(row), R"({"a":1.5,"c":"-"})");
}

// A row's text is what a diff of the row against nothing carries, written
// without seeking each leaf by its path: the same text for every kind of
// leaf, nesting and hole.
TEST(RowLog, RowTextIsTheDiffFromNothing) {
  const char* rows[] = {
      R"({"a":1,"b":null,"c":-2.25,"d":"x","e":true,"f":false,"g":9007199254740993})",
      R"({"n":{"a":null,"b":{}},"m":{"a":null,"b":[null,1,null]},"k":[],"j":[{},"s",[]]})",
      R"({"big":18446744073709551615,"neg":-9223372036854775808,"z":0,"zero":-0.0})",
      R"({"0":"digit name","a/b":"slash","t~1":"tilde","":"empty name"})",
      R"({"only":null})",
      R"([1,null,{"a":null}])",
      R"("text")",
  };
  for (const char* text : rows) {
    rapidjson::Document row;
    row.Parse(text);
    ASSERT_FALSE(row.HasParseError()) << text;
    rapidjson::Document empty;
    rapidjson::Document diff;
    Lumak2::MergeDiff(empty, row, diff);
    EXPECT_EQ(Lumak2::web::RowText(row), diff.IsNull() ? "{}" : Lumak2::web::CompactText(diff))
        << text;
  }
  // Non-finite numbers, which JSON text cannot hold.
  rapidjson::Document document;
  rapidjson::Value row(rapidjson::kObjectType);
  row.AddMember("inf", std::numeric_limits<double>::infinity(), document.GetAllocator());
  row.AddMember("ninf", -std::numeric_limits<double>::infinity(), document.GetAllocator());
  EXPECT_EQ(Lumak2::web::RowText(row), R"({"inf":"-","ninf":"-"})");
}

TEST(LiveCurve, NewestPointOfEachMinuteForADay) {
  constexpr int64_t kMinute = vexa::kNanoPerMinute;
  LiveCurve curve;
  curve.Add(10 * kMinute + 1, 100);
  curve.Add(10 * kMinute + 5, 101);       // newer in the same minute: replaces
  curve.Add(10 * kMinute + 3, 99);        // older: kept out
  curve.Add(11 * kMinute, std::nan(""));  // no balance: no point
  curve.Add(12 * kMinute, 102);
  auto points = curve.Points();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].time, 10 * kMinute + 5);
  EXPECT_EQ(points[0].balance, 101);
  EXPECT_EQ(points[1].time, 12 * kMinute);
  // A day after minute 12 the minutes up to 12 are gone.
  curve.Add((12 + 24 * 60) * kMinute, 103);
  points = curve.Points();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].balance, 103);
  curve.Add((13 + 24 * 60) * kMinute, 104);
  EXPECT_EQ(curve.Points().size(), 2u);
}

}  // namespace
