// The recorded-data source: the folder layout, the CSV rows and the
// questions the simulated exchange asks of them.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "market_fixture.h"
#include "vexa/market/recorded_data.h"

namespace {

namespace fs = std::filesystem;
using vexa::market::recorded::RecordedData;

constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kT0 = 1'767'574'800'000'000'000;  // 2026-01-05 09:00 (UTC+8)

// One bar row (after its id) opening and closing at `close`, one above and
// below it at its extremes.
std::string Bar(int64_t t, double close) {
  return std::to_string(t) + "," + std::to_string(close) + "," + std::to_string(close + 1) + "," +
         std::to_string(close - 1) + "," + std::to_string(close) + ",10,100,101\n";
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("recorded_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Write(const std::string& relative, const std::string& text) {
    const fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file;
  }

  fs::path root_;
};

constexpr const char* kBarHeader = "id,datetime,open,high,low,close,volume,open_oi,close_oi\n";
constexpr const char* kTickHeader =
    "datetime,last_price,average,highest,lowest,volume,amount,open_interest,bid_price1,"
    "bid_volume1,ask_price1,ask_volume1\n";

TEST_F(Folder, ReadsTheSeriesOfTheLayoutAcrossFilesInNameOrder) {
  Write("SHFE/cu2601/60/20260106.csv",
        std::string(kBarHeader) + "0," + Bar(kT0 + 1440 * kMinute, 5));
  Write("SHFE/cu2601/60/20260105.csv",
        std::string(kBarHeader) + "0," + Bar(kT0, 3) + "1," + Bar(kT0 + kMinute, 4));
  Write("SHFE/cu2601/60/notes.txt", "ignored");
  Write("SHFE/cu2601/0/20260105.csv", std::string(kTickHeader) + std::to_string(kT0 + 500'000'000) +
                                          ",3.5,3.5,3.5,3.5,2,70,100,3.4,1,3.6,2\n");
  RecordedData data(root_);
  EXPECT_TRUE(data.Has("SHFE.cu2601"));
  EXPECT_FALSE(data.Has("SHFE.cu2602"));
  EXPECT_EQ(data.Durations("SHFE.cu2601"), (std::vector<int64_t>{0, kMinute}));
  const auto* bars = data.Bars("SHFE.cu2601", kMinute);
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->size(), 3u);
  EXPECT_EQ((*bars)[0].datetime, kT0);
  EXPECT_EQ((*bars)[2].close, 5);
  EXPECT_EQ((*bars)[1].close_oi, 101);
  // Ninety seconds cannot be built from whole minutes.
  EXPECT_EQ(data.Bars("SHFE.cu2601", 90 * 1'000'000'000LL), nullptr);
  const auto* ticks = data.Ticks("SHFE.cu2601");
  ASSERT_NE(ticks, nullptr);
  ASSERT_EQ(ticks->size(), 1u);
  EXPECT_EQ((*ticks)[0].bid_price[0], 3.4);
  EXPECT_EQ((*ticks)[0].ask_volume[0], 2);
  EXPECT_TRUE(std::isnan((*ticks)[0].bid_price[1]));
}

TEST_F(Folder, ShowsBarsOnceCompleteAndQuotesFollowTicksOrElseBars) {
  Write("DCE/m2605/60/20260105.csv", std::string(kBarHeader) + "0," + Bar(kT0, 3) + "1," +
                                         Bar(kT0 + kMinute, 4) + "2," + Bar(kT0 + 3 * kMinute, 6));
  RecordedData data(root_);
  // The bar of 09:01 is complete at 09:01:59.999999999; 09:02 is a gap.
  EXPECT_EQ(data.Klines("DCE.m2605", kMinute, kT0 + 2 * kMinute - 2, 5).size(), 1u);
  auto bars = data.Klines("DCE.m2605", kMinute, kT0 + 2 * kMinute - 1, 5);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars.back().close, 4);
  EXPECT_EQ(data.Klines("DCE.m2605", kMinute, kT0 + 10 * kMinute, 1).back().close, 6);
  EXPECT_FALSE(data.QuoteAt("DCE.m2605", kT0 + kMinute - 2, 1).has_value());
  EXPECT_EQ(data.QuoteAt("DCE.m2605", kT0 + kMinute - 1, 1)->last_price, 3);
  auto quote = data.QuoteAt("DCE.m2605", kT0 + 3 * kMinute, 1);
  ASSERT_TRUE(quote.has_value());
  EXPECT_EQ(quote->last_price, 4);
  EXPECT_EQ(quote->datetime, kT0 + 2 * kMinute);

  std::vector<vexa::market::Tick> ticks(3);
  for (int i = 0; i < 3; ++i) {
    ticks[i].datetime = kT0 + i * 500'000'000LL;
    ticks[i].last_price = 10 + i;
  }
  data.PutTicks("DCE.m2605", ticks);
  EXPECT_EQ(data.QuoteAt("DCE.m2605", kT0 + 600'000'000, 1)->last_price, 11);
  const auto in = data.TicksIn("DCE.m2605", kT0, kT0 + 2'000'000'000, 10);
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in.front().last_price, 11);
  EXPECT_EQ(data.TicksIn("DCE.m2605", kT0 - 1, kT0 + 2'000'000'000, 1).front().last_price, 12);
}

TEST(Rows, AppendedRowsGoAfterTheLastOrBeforeTheFirstNeverTwice) {
  RecordedData data(vexa::market::recorded::Coverage::kEverySymbol);
  EXPECT_TRUE(data.Has("SHFE.cu2601"));
  EXPECT_FALSE(data.LastTime("SHFE.cu2601", kMinute).has_value());
  auto bars = [](std::initializer_list<std::pair<int, double>> rows) {
    std::vector<vexa::market::Bar> out;
    for (const auto& [minute, close] : rows) {
      out.emplace_back();
      out.back().datetime = kT0 + minute * kMinute;
      out.back().close = close;
    }
    return out;
  };
  EXPECT_EQ(data.AppendBars("SHFE.cu2601", kMinute, bars({{5, 1}, {6, 2}})), 2u);
  // The last bar sent again replaces it; the rows before it are known.
  EXPECT_EQ(data.AppendBars("SHFE.cu2601", kMinute, bars({{5, 9}, {6, 3}, {7, 4}})), 1u);
  // A longer window brings older rows.
  EXPECT_EQ(data.AppendBars("SHFE.cu2601", kMinute, bars({{3, 5}, {4, 6}, {5, 7}})), 2u);
  const auto* kept = data.Bars("SHFE.cu2601", kMinute);
  ASSERT_NE(kept, nullptr);
  std::vector<double> closes;
  for (const auto& b : *kept) closes.push_back(b.close);
  EXPECT_EQ(closes, (std::vector<double>{5, 6, 1, 3, 4}));
  EXPECT_EQ(data.LastTime("SHFE.cu2601", kMinute), kT0 + 7 * kMinute);
}

struct BadFile {
  const char* name;
  std::string text;
  int line;
  const char* reason;
  bool ticks = false;            // a file of ticks, else of one-minute bars
  const char* day = "20260105";  // the file's name
};

class Malformed : public Folder, public ::testing::WithParamInterface<BadFile> {};

TEST_P(Malformed, IsRefusedWithFileAndLine) {
  const BadFile& bad = GetParam();
  const fs::path file =
      Write(std::string("SHFE/cu2601/") + (bad.ticks ? "0/" : "60/") + bad.day + ".csv", bad.text);
  RecordedData data(root_);
  try {
    if (bad.ticks) {
      data.Ticks("SHFE.cu2601");
    } else {
      data.Bars("SHFE.cu2601", kMinute);
    }
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    const std::string expected =
        fs::canonical(file).string() + " 第 " + std::to_string(bad.line) + " 行: " + bad.reason;
    EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Malformed,
    ::testing::Values(
        BadFile{"BadNumber",
                std::string(kBarHeader) + "0," + Bar(kT0, 3) + "1," +
                    std::to_string(kT0 + kMinute) + ",1,2,x,4,10,100,101\n",
                3, "数值错误, 列 low: 'x'"},
        BadFile{"EmptyNumber",
                std::string(kBarHeader) + "0," + std::to_string(kT0) + ",1,2,0.5,,10,100,101\n", 2,
                "数值错误, 列 close: ''"},
        BadFile{"MissingColumn", "datetime,open,high,low,volume,open_oi,close_oi\n", 1,
                "缺少列 close"},
        BadFile{"ShortRow", std::string(kBarHeader) + "0," + std::to_string(kT0) + ",1,2\n", 2,
                "字段数与表头不一致"},
        BadFile{"Unsorted",
                std::string(kBarHeader) + "0," + Bar(kT0 + kMinute, 3) + "1," + Bar(kT0, 4), 3,
                "时间未按先后排列"},
        BadFile{"Repeated", std::string(kBarHeader) + "0," + Bar(kT0, 3) + "1," + Bar(kT0, 4), 3,
                "时间未按先后排列"},
        BadFile{"HighBelowLow",
                std::string(kBarHeader) + "0," + std::to_string(kT0) + ",5,4,6,5,10,100,101\n", 2,
                "最高价低于最低价"},
        BadFile{"OpenAboveHigh",
                std::string(kBarHeader) + "0," + std::to_string(kT0) + ",7,6,4,5,10,100,101\n", 2,
                "开盘价不在最低价与最高价之间"},
        BadFile{"CloseBelowLow",
                std::string(kBarHeader) + "0," + std::to_string(kT0) + ",5,6,4,3,10,100,101\n", 2,
                "收盘价不在最低价与最高价之间"},
        BadFile{"NaNPrice",
                std::string(kBarHeader) + "0," + std::to_string(kT0) + ",nan,6,4,5,10,100,101\n", 2,
                "价格须为大于 0 的有限数, 列 open: 'nan'"},
        BadFile{"InfinitePrice",
                std::string(kBarHeader) + "0," + std::to_string(kT0) + ",5,inf,4,5,10,100,101\n", 2,
                "价格须为大于 0 的有限数, 列 high: 'inf'"},
        BadFile{"ZeroPrice",
                std::string(kBarHeader) + "0," + Bar(kT0, 3) + "1," +
                    std::to_string(kT0 + kMinute) + ",0,0,0,0,10,100,101\n",
                3, "价格须为大于 0 的有限数, 列 open: '0'"},
        BadFile{"NegativeLow",
                std::string(kBarHeader) + "0," + std::to_string(kT0) + ",5,6,-4,5,10,100,101\n", 2,
                "价格须为大于 0 的有限数, 列 low: '-4'"},
        BadFile{"NaNLastPrice",
                std::string(kTickHeader) + std::to_string(kT0) + ",nan,3,3,3,2,70,100,3,1,4,1\n", 2,
                "价格须为大于 0 的有限数, 列 last_price: 'nan'", true},
        BadFile{"BookLevelWithoutPrice",
                std::string(kTickHeader) + std::to_string(kT0) + ",3,3,3,3,2,70,100,nan,1,4,1\n", 2,
                "有挂单量的买卖价须为大于 0 的有限数", true},
        // The day's volume is counted from its start: it never goes down.
        BadFile{"VolumeDown",
                std::string(kTickHeader) + std::to_string(kT0) + ",3,3,3,3,5,70,100,3,1,4,1\n" +
                    std::to_string(kT0 + 500'000'000) + ",3,3,3,3,4,70,100,3,1,4,1\n",
                3, "成交量 (当日累计) 比上一笔少", true},
        BadFile{"OffTheMinute", std::string(kBarHeader) + "0," + Bar(kT0 + 30'000'000'000, 3), 2,
                "K 线时间不在周期的整数倍上"},
        // The same day in epoch seconds lies in 1970.
        BadFile{"EpochSeconds", std::string(kBarHeader) + "0," + Bar(1'767'574'800, 3), 2,
                "时间不在文件名的交易日内 (datetime 应为纳秒): 1767574800"},
        BadFile{"HugeHigh",
                std::string(kBarHeader) + "0," + std::to_string(kT0) + ",5,1e308,4,5,10,100,101\n",
                2, "价格须小于 1000000000, 列 high: '1e308'"},
        BadFile{"NegativeVolume",
                std::string(kBarHeader) + "0," + Bar(kT0, 3) + "1," +
                    std::to_string(kT0 + kMinute) + ",3,4,2,3,-10,100,101\n",
                3, "成交量与持仓量不能为负数, 列 volume: '-10'"},
        BadFile{"NegativeOpenInterest",
                std::string(kTickHeader) + std::to_string(kT0) + ",3,3,3,3,2,70,-100,3,1,4,1\n", 2,
                "成交量与持仓量不能为负数, 列 open_interest: '-100'", true},
        // 2026-01-10 is a Saturday: its file lies within its own name's span.
        BadFile{"Saturday", std::string(kBarHeader) + "0," + Bar(kT0 + 5 * 24 * 60 * kMinute, 3), 2,
                "时间在周末, 期货市场不交易 (datetime 应为纳秒): 1768006800000000000", false,
                "20260110"},
        // 21:00 of 2026-01-05 opens the night session of 2026-01-06.
        BadFile{
            "NightOfTheNextDay",
            std::string(kBarHeader) + "0," + Bar(kT0, 3) + "1," + Bar(kT0 + 12 * 60 * kMinute, 4),
            3, "时间不在文件名的交易日内 (datetime 应为纳秒): 1767618000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte-order mark before the header is no part of its first column; a
// Friday's night session goes on past Saturday's midnight.
TEST_F(Folder, AcceptsAByteOrderMarkAndTheNightPastSaturdaysMidnight) {
  const int64_t friday_night = kT0 + 4 * 24 * 60 * kMinute + 12 * 60 * kMinute;  // 21:00
  const int64_t past_midnight = friday_night + 4 * 60 * kMinute;                 // 01:00
  Write("SHFE/cu2601/60/20260112.csv", "\xEF\xBB\xBF" + std::string(kBarHeader) + "0," +
                                           Bar(friday_night, 3) + "1," + Bar(past_midnight, 4));
  RecordedData data(root_);
  const auto* bars = data.Bars("SHFE.cu2601", kMinute);
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->size(), 2u);
  EXPECT_EQ(bars->front().datetime, friday_night);
  EXPECT_EQ(bars->back().datetime, past_midnight);
  EXPECT_EQ(bars->back().close, 4);
}

// An empty side of the book (no volume) needs no price; a new trading day
// in a month's file counts its volume from zero again.
TEST_F(Folder, AcceptsAnEmptySideAndVolumeStartingAgainOnTheNextDay) {
  const int64_t next_night = kT0 + 12 * 60 * kMinute;  // 21:00 opens 2026-01-06
  Write("SHFE/cu2601/0/202601.csv", std::string(kTickHeader) + std::to_string(kT0) +
                                        ",3,3,3,3,9,70,100,nan,0,4,1\n" +
                                        std::to_string(next_night) + ",3,3,3,3,1,70,100,3,1,4,1\n");
  RecordedData data(root_);
  const auto* ticks = data.Ticks("SHFE.cu2601");
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->size(), 2u);
}

class NotADay : public Folder, public ::testing::WithParamInterface<const char*> {};

// A CSV file of a series that is named by no day would never be read: the
// symbol would be served without it, or generated. The folder is refused.
TEST_P(NotADay, RefusesTheFolder) {
  Write("SHFE/cu2601/60/20260105.csv", std::string(kBarHeader) + "0," + Bar(kT0, 3));
  const fs::path stray = Write(std::string("SHFE/cu2601/60/") + GetParam(), kBarHeader);
  try {
    RecordedData(root_).ReadAll();
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "行情数据文件名不是交易日或月份 (YYYYMMDD.csv 或 YYYYMM.csv): " +
                  (fs::canonical(root_) / "SHFE/cu2601/60" / GetParam()).string());
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NotADay,
                         ::testing::Values("notadate.csv", "20261305.csv", "20260230.csv",
                                           "2026010.csv", "202613.csv"));

// The prices a bar-driven step walks: the bars completed in the step, or
// the ticks of it.
TEST(Rows, ASpanHoldsTheBarsCompletedOrTheTicksOfTheStretch) {
  RecordedData data;
  std::vector<vexa::market::Bar> bars;
  const double prices[][4] = {{10, 12, 9, 11}, {11, 15, 10, 14}, {14, 14, 6, 7}};
  for (int i = 0; i < 3; ++i) {
    const auto& p = prices[i];
    bars.push_back({kT0 + i * kMinute, p[0], p[1], p[2], p[3], 1, 1, 1});
  }
  data.PutBars("SHFE.cu2601", kMinute, bars);
  vexa::market::Bar span;
  // 09:01 shows the bar of 09:00; 09:02 that of 09:01.
  ASSERT_TRUE(data.Span("SHFE.cu2601", kT0 + kMinute, kT0 + 2 * kMinute, 1, &span));
  EXPECT_EQ(std::vector<double>({span.open, span.high, span.low, span.close}),
            std::vector<double>({11, 15, 10, 14}));
  ASSERT_TRUE(data.Span("SHFE.cu2601", kT0, kT0 + 3 * kMinute, 1, &span));
  EXPECT_EQ(std::vector<double>({span.open, span.high, span.low, span.close}),
            std::vector<double>({10, 15, 6, 7}));
  // Within a bar nothing new is shown.
  EXPECT_FALSE(data.Span("SHFE.cu2601", kT0 + 3 * kMinute - 1, kT0 + 4 * kMinute - 2, 1, &span));

  std::vector<vexa::market::Tick> ticks(4);
  const double last[] = {20, 25, 18, 21};
  for (int i = 0; i < 4; ++i) {
    ticks[i].datetime = kT0 + i * 500'000'000LL;
    ticks[i].last_price = last[i];
  }
  data.PutTicks("SHFE.cu2601", ticks);
  ASSERT_TRUE(data.Span("SHFE.cu2601", kT0, kT0 + 1'500'000'000, 1, &span));
  EXPECT_EQ(std::vector<double>({span.open, span.high, span.low, span.close}),
            std::vector<double>({25, 25, 18, 21}));

  // A book that crossed the last price reaches a tick beyond its ask or
  // bid, where a walk shows them; a side without volume, or one that did not
  // cross, does not count.
  struct Book {
    double bid, ask;
    int32_t bid_volume, ask_volume;
  };
  const Book books[] = {{19, 21, 1, 1}, {24, 17, 1, 2}, {27, 19, 1, 1}, {30, 5, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    ticks[i].bid_price[0] = books[i].bid;
    ticks[i].ask_price[0] = books[i].ask;
    ticks[i].bid_volume[0] = books[i].bid_volume;
    ticks[i].ask_volume[0] = books[i].ask_volume;
  }
  data.PutTicks("SHFE.cu2601", ticks);
  ASSERT_TRUE(data.Span("SHFE.cu2601", kT0 - 1, kT0 + 1'500'000'000, 1, &span));
  EXPECT_EQ(std::vector<double>({span.open, span.high, span.low, span.close}),
            std::vector<double>({20, 28, 16, 21}));
  ASSERT_TRUE(data.Span("SHFE.cu2601", kT0 - 1, kT0 + 1'500'000'000, 0.5, &span));
  EXPECT_EQ(std::vector<double>({span.open, span.high, span.low, span.close}),
            std::vector<double>({20, 27.5, 16.5, 21}));
  // Without a price tick the span keeps to the prices that traded.
  ASSERT_TRUE(data.Span("SHFE.cu2601", kT0 - 1, kT0 + 1'500'000'000, 0, &span));
  EXPECT_EQ(std::vector<double>({span.open, span.high, span.low, span.close}),
            std::vector<double>({20, 25, 18, 21}));
}

TEST_F(Folder, RefusesTimesThatGoBackAcrossFiles) {
  Write("SHFE/cu2601/60/20260105.csv", std::string(kBarHeader) + "0," + Bar(kT0 + kMinute, 3));
  const fs::path later =
      Write("SHFE/cu2601/60/20260106.csv", std::string(kBarHeader) + "0," + Bar(kT0, 4));
  RecordedData data(root_);
  EXPECT_THROW(
      {
        try {
          data.Bars("SHFE.cu2601", kMinute);
        } catch (const std::runtime_error& e) {
          EXPECT_NE(std::string(e.what()).find(fs::canonical(later).string() + " 第 2 行"),
                    std::string::npos);
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(Folder, ReadsNothingOutsideTheRoot) {
  const fs::path outside = root_.parent_path() / (root_.filename().string() + "_outside");
  fs::create_directories(outside);
  std::ofstream(outside / "20260105.csv") << kBarHeader << "0," << Bar(kT0, 3);
  fs::create_directories(root_ / "data/SHFE/cu2601");
  fs::create_directory_symlink(outside, root_ / "data/SHFE/cu2601/60");
  RecordedData data(root_ / "data");
  for (const char* symbol : {"../x", "SHFE...", "SHFE/..", ".hidden.x", "SHFE"}) {
    EXPECT_THROW(data.Has(symbol), std::runtime_error) << symbol;
  }
  EXPECT_THROW(data.Has("SHFE.cu2601"), std::runtime_error);
  fs::remove_all(outside);
  EXPECT_THROW(RecordedData(root_ / "absent"), std::runtime_error);
}

// One bar row: open, high, low, close, volume, open and close interest.
struct Row {
  int64_t t;
  double o, h, l, c;
  int64_t v, oi0, oi1;
};

std::string Rows(std::initializer_list<Row> rows) {
  std::string text = "datetime,open,high,low,close,volume,open_oi,close_oi\n";
  for (const Row& r : rows) {
    text += std::to_string(r.t) + "," + std::to_string(r.o) + "," + std::to_string(r.h) + "," +
            std::to_string(r.l) + "," + std::to_string(r.c) + "," + std::to_string(r.v) + "," +
            std::to_string(r.oi0) + "," + std::to_string(r.oi1) + "\n";
  }
  return text;
}

std::vector<Row> AsRows(const std::vector<vexa::market::Bar>& bars) {
  std::vector<Row> out;
  for (const auto& b : bars) {
    out.push_back({b.datetime, b.open, b.high, b.low, b.close, b.volume, b.open_oi, b.close_oi});
  }
  return out;
}

bool operator==(const Row& a, const Row& b) {
  return a.t == b.t && a.o == b.o && a.h == b.h && a.l == b.l && a.c == b.c && a.v == b.v &&
         a.oi0 == b.oi0 && a.oi1 == b.oi1;
}

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.t << " " << r.o << " " << r.h << " " << r.l << " " << r.c << " " << r.v
             << " " << r.oi0 << " " << r.oi1 << "}";
}

// One-minute bars of SHFE.cu2601 on the trading days 2026-01-05 (09:03 to
// 09:07) and 2026-01-06 (its night session on the evening of 01-05, in the
// file of its trading day, and 09:00).
constexpr int64_t kNight = kT0 + 12 * 60 * kMinute;  // 2026-01-05 21:00
constexpr int64_t kNextMorning = kT0 + 24 * 60 * kMinute;
class Built : public Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    Write("SHFE/cu2601/60/20260105.csv", Rows({{kT0 + 3 * kMinute, 10, 12, 9, 11, 5, 100, 101},
                                               {kT0 + 4 * kMinute, 11, 13, 10, 12, 6, 101, 102},
                                               {kT0 + 5 * kMinute, 12, 12, 8, 9, 7, 102, 103},
                                               {kT0 + 6 * kMinute, 9, 15, 9, 14, 8, 103, 104},
                                               {kT0 + 7 * kMinute, 14, 14, 13, 13, 9, 104, 105}}));
    Write("SHFE/cu2601/60/20260106.csv", Rows({{kNight, 13, 16, 13, 15, 10, 105, 106},
                                               {kNextMorning, 15, 15, 11, 12, 11, 106, 107}}));
  }
};

TEST_F(Built, LongerBarsAreBuiltFromTheMinutesAlignedAsTheExchangeAlignsThem) {
  RecordedData data(root_);
  data.ReadAll();
  EXPECT_EQ(AsRows(*data.Bars("SHFE.cu2601", 5 * kMinute)),
            (std::vector<Row>{{kT0, 10, 13, 9, 12, 11, 100, 102},
                              {kT0 + 5 * kMinute, 12, 15, 8, 13, 24, 102, 105},
                              {kNight, 13, 16, 13, 15, 10, 105, 106},
                              {kNextMorning, 15, 15, 11, 12, 11, 106, 107}}));
  EXPECT_EQ(AsRows(*data.Bars("SHFE.cu2601", 15 * kMinute)).front(),
            (Row{kT0, 10, 15, 8, 13, 35, 100, 105}));
  // A built bar is shown once complete, as a recorded one.
  EXPECT_EQ(data.Klines("SHFE.cu2601", 5 * kMinute, kT0 + 10 * kMinute - 2, 5).size(), 1u);
  EXPECT_EQ(data.Klines("SHFE.cu2601", 5 * kMinute, kT0 + 10 * kMinute - 1, 5).size(), 2u);
}

TEST_F(Built, DaysAreBuiltByTradingDayWithTheCatalogue) {
  RecordedData data(root_, &md_test::Exchange().catalogue());
  using vexa::LocalMidnight;
  const int32_t day = vexa::LocalDayOf(kT0);
  EXPECT_EQ(AsRows(data.Klines("SHFE.cu2601", 86'400'000'000'000, kNextMorning + kMinute, 5)),
            (std::vector<Row>{{LocalMidnight(day), 10, 15, 8, 13, 35, 100, 105}}));
  EXPECT_EQ(AsRows(*data.Bars("SHFE.cu2601", 86'400'000'000'000)).back(),
            (Row{LocalMidnight(day + 1), 13, 16, 11, 12, 21, 105, 107}));
}

// With the catalogue's sessions a bar the close cuts short is complete at
// the close's last tick (14:59:59.5), not at the end of its span: the last
// minute, the two- and four-hour bars over 15:00 and the day.
TEST_F(Folder, BarsCutShortByTheCloseAreCompleteAtItsLastTick) {
  constexpr int64_t kHour = 60 * kMinute;
  const int64_t two = kT0 + 5 * kHour;  // 14:00
  Write("SHFE/cu2601/60/20260105.csv", Rows({{kT0, 100, 110, 95, 105, 3, 10, 11},
                                             {two + 58 * kMinute, 105, 120, 101, 118, 4, 11, 12},
                                             {two + 59 * kMinute, 118, 119, 90, 99, 5, 12, 13}}));
  RecordedData data(root_, &md_test::Exchange().catalogue());
  const int64_t last_tick = two + 59 * kMinute + 59'500'000'000;
  const int64_t day = vexa::LocalMidnight(vexa::LocalDayOf(kT0));
  const std::string cu = "SHFE.cu2601";
  struct Case {
    int64_t duration;
    Row bar;
  };
  const Case cases[] = {
      {kMinute, {two + 59 * kMinute, 118, 119, 90, 99, 5, 12, 13}},
      {2 * kHour, {two, 105, 120, 90, 99, 9, 11, 13}},
      {4 * kHour, {kT0 + 3 * kHour, 105, 120, 90, 99, 9, 11, 13}},
      {24 * kHour, {day, 100, 120, 90, 99, 12, 10, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration / kMinute);
    EXPECT_TRUE(data.Klines(cu, c.duration, last_tick - 1, 1).empty() ||
                data.Klines(cu, c.duration, last_tick - 1, 1).back().datetime != c.bar.t);
    EXPECT_EQ(AsRows(data.Klines(cu, c.duration, last_tick, 1)), std::vector<Row>{c.bar});
    EXPECT_EQ(data.NextComplete(cu, c.duration, last_tick - 1), last_tick);
  }
  // The quote of the last minute is stamped at that tick, inside the session.
  EXPECT_EQ(data.FirstQuoteTime(cu), kT0 + kMinute - 1);
  const auto q = data.QuoteAt(cu, last_tick, 10);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->datetime, last_tick);
  EXPECT_EQ(q->last_price, 99);
  EXPECT_FALSE(data.NextComplete(cu, kMinute, last_tick).has_value());
}

TEST_F(Built, ADurationThatCannotBeBuiltIsRefused) {
  Write("SHFE/cu2602/0/20260105.csv", std::string(kTickHeader) + std::to_string(kT0 + 500'000'000) +
                                          ",3.5,3.5,3.5,3.5,2,70,100,3.4,1,3.6,2\n");
  RecordedData data(root_);
  const std::pair<const char*, int64_t> refused[] = {
      {"SHFE.cu2601", 90'000'000'000},      // not whole minutes
      {"SHFE.cu2601", 86'400'000'000'000},  // days need the calendar
      {"SHFE.cu2602", kMinute},             // ticks only
  };
  for (const auto& [symbol, duration] : refused) {
    try {
      data.Klines(symbol, duration, kNextMorning, 5);
      ADD_FAILURE() << symbol << " " << duration;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string(symbol) + " 没有 " +
                                           std::to_string(duration / 1'000'000'000) +
                                           " 秒的 K 线, 也没有能合成它的更短周期 K 线");
    }
  }
  // A symbol that is not recorded is not refused here: it is generated.
  EXPECT_TRUE(data.Klines("SHFE.cu2603", kMinute, kNextMorning, 5).empty());
}

TEST_F(Folder, AFolderOfASymbolOutsideTheCatalogueIsRefused) {
  Write("SHFE/cu9999/60/20260105.csv", std::string(kBarHeader) + "0," + Bar(kT0, 3));
  try {
    RecordedData(root_, &md_test::Exchange().catalogue()).ReadAll();
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "行情数据目录的合约不在合约表中: " + (fs::canonical(root_) / "SHFE/cu9999").string());
  }
}

// The quote of a bar shows the book one tick wide that the bar walk ends
// with: the close on the bid when it was reached falling, else on the ask.
TEST(Rows, TheQuoteOfABarHasABookOneTickWideAroundTheClose) {
  struct Case {
    double o, h, l, c, bid, ask;
  };
  const Case cases[] = {
      {100, 130, 90, 120, 120, 130},  // low first, then down from the high
      {100, 105, 70, 80, 70, 80},     // high first, then up from the low
      {100, 105, 70, 70, 70, 80},     // ends at the low, reached falling
      {100, 130, 90, 130, 120, 130},  // ends at the high, reached rising
      {100, 100, 100, 100, 90, 100},  // flat
  };
  for (const Case& c : cases) {
    RecordedData data;
    vexa::market::Bar bar{kT0, c.o, c.h, c.l, c.c, 1, 1, 1};
    data.PutBars("SHFE.cu2601", kMinute, {bar});
    const auto q = data.QuoteAt("SHFE.cu2601", kT0 + kMinute, 10);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->last_price, c.c);
    EXPECT_EQ(q->bid_price[0], c.bid) << c.o << " " << c.h << " " << c.l << " " << c.c;
    EXPECT_EQ(q->ask_price[0], c.ask) << c.o << " " << c.h << " " << c.l << " " << c.c;
  }
}

TEST(Rows, TheQuoteOfBarsShowsTheTradingDaySoFar) {
  // Friday's day session, its night session (on past midnight) and
  // Monday's first minutes: the night opens Monday's trading day.
  constexpr int64_t kHour = 60 * kMinute;
  const int64_t friday = kT0 - 72 * kHour;  // 2026-01-02 09:00
  RecordedData data;
  data.PutBars("SHFE.cu2601", kMinute,
               {
                   {friday + 359 * kMinute, 100, 200, 50, 100, 7, 1, 1},   // 14:59
                   {friday + 12 * kHour, 110, 120, 105, 115, 3, 1, 1},     // 21:00
                   {friday + 930 * kMinute, 115, 130, 111, 112, 4, 1, 1},  // Sat 00:30
                   {kT0, 112, 118, 101, 117, 5, 1, 1},                     // Mon 09:00
                   {kT0 + kMinute, 117, 119, 113, 114, 6, 1, 1},           // 09:01
               });
  struct Case {
    int64_t at;
    double open, highest, lowest, last;
    int64_t volume;
  };
  const Case cases[] = {
      {friday + 6 * kHour, 100, 200, 50, 100, 7},              // Friday's close
      {friday + 12 * kHour + kMinute, 110, 120, 105, 115, 3},  // the night's first minute
      {kT0 + 2 * kMinute, 110, 130, 101, 114, 18},             // Monday morning
  };
  for (const Case& c : cases) {
    const auto q = data.QuoteAt("SHFE.cu2601", c.at, 10);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->open, c.open) << c.at;
    EXPECT_EQ(q->highest, c.highest) << c.at;
    EXPECT_EQ(q->lowest, c.lowest) << c.at;
    EXPECT_EQ(q->last_price, c.last) << c.at;
    EXPECT_EQ(q->volume, c.volume) << c.at;
  }
}

}  // namespace

namespace {

vexa::market::Tick TickAt(int64_t t, double price, int64_t volume, int64_t open_interest) {
  vexa::market::Tick tick;
  tick.datetime = t;
  tick.last_price = price;
  tick.volume = volume;
  tick.open_interest = open_interest;
  return tick;
}

}  // namespace

// The bars of generated prices end with those their ticks make after the
// last complete one: the first tick opens a bar and trades what the day's
// volume rose by since the tick before; a volume that falls (a new day)
// trades nothing. Without the tick before a bar's first, no bar is made.
TEST(Rows, BarsOfGeneratedPricesEndWithTheOnesTheirTicksMake) {
  constexpr int64_t kHalf = kMinute / 120;  // 500 ms
  RecordedData data(vexa::market::recorded::Coverage::kEverySymbol);
  vexa::market::Bar complete{kT0, 10, 10, 9, 10, 5, 7, 7};
  const std::vector<vexa::market::Tick> ticks = {
      TickAt(kT0 + kMinute - kHalf, 10, 100, 7), TickAt(kT0 + kMinute, 11, 100, 8),
      TickAt(kT0 + kMinute + kHalf, 13, 103, 9), TickAt(kT0 + kMinute + 2 * kHalf, 12, 110, 6),
      TickAt(kT0 + 2 * kMinute, 20, 4, 1)};
  for (const char* symbol : {"DCE.m2505", "DCE.m2509"}) data.PutBars(symbol, kMinute, {complete});
  data.PutTicks("DCE.m2505", ticks);
  data.PutTicks("DCE.m2509", {ticks.begin() + 1, ticks.end()});
  const int64_t at = kT0 + kMinute + 2 * kHalf;
  EXPECT_EQ(AsRows(data.Klines("DCE.m2505", kMinute, at, 5)), AsRows({complete}));
  data.FormFromTicks("DCE.m2505");
  data.FormFromTicks("DCE.m2509");
  const vexa::market::Bar forming{kT0 + kMinute, 11, 13, 11, 12, 10, 8, 6};
  EXPECT_EQ(AsRows(data.Klines("DCE.m2505", kMinute, at, 5)), AsRows({complete, forming}));
  EXPECT_EQ(AsRows(data.Klines("DCE.m2505", kMinute, kT0 + 2 * kMinute, 2)),
            AsRows({forming, {kT0 + 2 * kMinute, 20, 20, 20, 20, 0, 1, 1}}));
  EXPECT_EQ(AsRows(data.Klines("DCE.m2509", kMinute, at, 5)), AsRows({complete}));
}

// Day fields given from an instant show from it on; before the first of
// them a quote shows those put without one.
TEST(Rows, DayFieldsShowFromTheirInstant) {
  RecordedData data(vexa::market::recorded::Coverage::kEverySymbol);
  data.PutTicks("DCE.m2505", {TickAt(kT0, 10, 1, 1)});
  vexa::market::QuoteData day;
  day.open = 1;
  data.PutDayFields("DCE.m2505", day);
  day.open = 2;
  data.AddDayFields("DCE.m2505", kT0 + kMinute, day);
  day.settlement = 3;
  data.AddDayFields("DCE.m2505", kT0 + 2 * kMinute, day);
  struct Case {
    int64_t t;
    double open;
    double settlement;
  };
  for (const Case& c : {Case{kT0, 1, NAN}, Case{kT0 + kMinute, 2, NAN},
                        Case{kT0 + 2 * kMinute - 1, 2, NAN}, Case{kT0 + 2 * kMinute, 2, 3}}) {
    const auto q = data.QuoteAt("DCE.m2505", c.t, 1);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->open, c.open) << c.t;
    EXPECT_TRUE(std::isnan(c.settlement) ? std::isnan(q->settlement)
                                         : q->settlement == c.settlement)
        << c.t;
  }
}

// Ticks of one stretch asked on a coarse grid and again on a finer one (or
// whole) fill in each other: those at instants the kept ones lack go in
// between, none twice.
TEST(Rows, AppendedTicksFillTheInstantsBetweenTheKeptOnes) {
  RecordedData data(vexa::market::recorded::Coverage::kEverySymbol);
  const int64_t half = kMinute / 120;
  auto ticks = [&](std::initializer_list<int> steps) {
    std::vector<vexa::market::Tick> out;
    for (const int k : steps) out.push_back(TickAt(kT0 + k * half, 100 + k, k, 0));
    return out;
  };
  EXPECT_EQ(data.AppendTicks("DCE.m2505", ticks({0, 3, 7, 9})), 4u);
  EXPECT_EQ(data.AppendTicks("DCE.m2505", ticks({0, 1, 2, 3, 4, 7, 8, 9, 10})), 5u);
  EXPECT_EQ(data.AppendTicks("DCE.m2505", ticks({5, 6})), 2u);
  EXPECT_EQ(data.AppendTicks("DCE.m2505", ticks({2, 6, 10})), 0u);
  std::vector<double> prices;
  for (const auto& tick : *data.Ticks("DCE.m2505")) prices.push_back(tick.last_price);
  EXPECT_EQ(prices, (std::vector<double>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
}

// With the catalogue a row lies where its contract trades: a tick inside a
// session, at its close or in the call auction's minute before the day's
// first session; a bar overlapping a session; a daily bar on a trading day.
// SHFE.cu2601 trades 21:00-01:00 and 09:00-10:15, 10:30-11:30, 13:30-15:00.
TEST_F(Folder, RowsOutsideTheContractsSessionsAreRefusedWithTheCatalogue) {
  constexpr int64_t kHour = 60 * kMinute;
  constexpr int64_t kTuesday = kT0 + 24 * kHour;  // 2026-01-06 09:00, its night from 01-05 21:00
  const std::string outside = "时间不在合约的交易时段内 (datetime 应为纳秒): ";
  struct Case {
    int seconds;
    const char* file;
    int64_t t;
    std::string fault;  // empty: accepted
  };
  const Case cases[] = {
      {60, "20260106.csv", kTuesday, ""},
      {60, "20260106.csv", kTuesday - 12 * kHour, ""},  // 21:00 of the night before
      {60, "20260106.csv", kTuesday - 4 * kHour, outside},
      {60, "20260106.csv", kTuesday + 3 * kHour, outside},
      {60, "20260106.csv", kTuesday + 6 * kHour + 20 * kMinute, outside},
      {300, "20260106.csv", kTuesday + 4 * kHour + 25 * kMinute, outside},  // 13:25-13:30
      {3600, "20260106.csv", kTuesday + 4 * kHour, ""},                     // 13:00-14:00
      {0, "20260106.csv", kTuesday + 6 * kHour, ""},                        // 15:00:00
      {0, "20260106.csv", kTuesday - 12 * kHour - kMinute + kMinute / 120, ""},
      {0, "20260106.csv", kTuesday - 12 * kHour - kMinute - 1, outside},
      {86400, "202601.csv", kT0 - 9 * kHour + 5 * 24 * kHour,
       "日期不是交易日 (datetime 应为纳秒): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " " + std::to_string(c.t));
    fs::remove_all(root_);
    const std::string row =
        c.seconds == 0 ? std::to_string(c.t) + ",5,5,5,5,1,5,1,4,3,6,3\n" : "0," + Bar(c.t, 5);
    const fs::path file = Write("SHFE/cu2601/" + std::to_string(c.seconds) + "/" + c.file,
                                std::string(c.seconds == 0 ? kTickHeader : kBarHeader) + row);
    RecordedData data(root_, &md_test::Exchange().catalogue());
    if (c.fault.empty()) {
      EXPECT_NO_THROW(data.ReadAll());
      continue;
    }
    try {
      data.ReadAll();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                fs::canonical(file).string() + " 第 2 行: " + c.fault + std::to_string(c.t));
    }
  }
}

// A quote that follows daily bars shows each day's own bar: its open,
// extremes and volume, not those summed over the days.
TEST(Rows, AQuoteOfDailyBarsShowsItsDaysOwnFields) {
  constexpr int64_t kDay = 24 * 60 * kMinute;
  const int64_t midnight = vexa::LocalMidnight(vexa::LocalDayOf(kT0));
  RecordedData data;
  std::vector<vexa::market::Bar> days;
  for (int k = 0; k < 3; ++k) {
    days.push_back({midnight + k * kDay, 7500.0 + 20 * k, 7540.0 + 20 * k, 7470.0 + 20 * k,
                    7520.0 + 20 * k, 1000 + k, 20000, 20000});
  }
  data.PutBars("DCE.y2609", kDay, days);
  const auto q = data.QuoteAt("DCE.y2609", midnight + 3 * kDay, 2);
  ASSERT_TRUE(q);
  EXPECT_EQ(std::vector<double>({q->last_price, q->open, q->highest, q->lowest}),
            std::vector<double>({7560, 7540, 7580, 7510}));
  EXPECT_EQ(q->volume, 1002);
}

// The bars forming from generated ticks take a whole minute inside one bar
// from its one-minute bar, whose extreme may lie between its ticks; a
// contract without a complete bar (just listed) forms from its first tick.
TEST(Rows, FormingBarsTakeWholeMinutesFromTheirMinuteBars) {
  constexpr int64_t kHalf = kMinute / 120;  // 500 ms
  RecordedData data(vexa::market::recorded::Coverage::kEverySymbol);
  data.PutBars("SHFE.cu2606", 5 * kMinute, {});
  data.PutTicks("SHFE.cu2606",
                {TickAt(kT0, 100, 2, 7), TickAt(kT0 + kHalf, 104, 5, 8),
                 TickAt(kT0 + kMinute - kHalf, 102, 9, 9), TickAt(kT0 + kMinute, 103, 9, 9),
                 TickAt(kT0 + kMinute + kHalf, 99, 12, 10)});
  data.FormFromTicks("SHFE.cu2606");
  const int64_t at = kT0 + kMinute + kHalf;
  // From the ticks alone: the first trades its day volume.
  EXPECT_EQ(AsRows(data.Klines("SHFE.cu2606", 5 * kMinute, at, 2)),
            AsRows({{kT0, 100, 104, 99, 99, 12, 7, 10}}));
  // The 09:00 minute's bar reached 98 between its ticks.
  data.PutBars("SHFE.cu2606", kMinute, {{kT0, 100, 104, 98, 102, 9, 7, 9}});
  EXPECT_EQ(AsRows(data.Klines("SHFE.cu2606", 5 * kMinute, at, 2)),
            AsRows({{kT0, 100, 104, 98, 99, 12, 7, 10}}));
  // The minute in progress is read tick by tick.
  EXPECT_EQ(AsRows(data.Klines("SHFE.cu2606", 5 * kMinute, kT0 + kHalf, 2)),
            AsRows({{kT0, 100, 104, 100, 104, 5, 7, 8}}));
}
