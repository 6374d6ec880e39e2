/*
 * Tests the market-data service running alone inside an engine on a mocked clock: catalogue
 * loading, refusals at creation, instrument filtering, contract terms, quotes inside and outside
 * sessions, chart rows across durations, expiry following the clock, and repeatable rows. The
 * ServiceTest fixture's Start mocks the clock first and then builds the service and engine from
 * the tables under the run path. Run submits a command and steps the engine until it is finished.
 * Node and InstrumentKeys read Instrument nodes from the data store's first reader, and
 * SubscribeQuotes must run before any quote snapshot is read. A test that calls Start again closes
 * its earlier engine first, and TearDown closes only the last one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "market/market_fixture.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/exchange/market_data_service.h"
#include "vexa/store/series_columns.h"

namespace md_test {
namespace {

using vexa::md::ProductClass;

// The run path comes from a build-time source-directory macro; calendar.json and products.json are
// read from it, and the bad-table test copies both files out of it.
constexpr const char* kRunPath = LUMAK2_SOURCE_DIR "/python/lumak2/data";

// An engine with the market-data service alone, on a mocked clock.
class ServiceTest : public ::testing::Test {
 protected:
  // The clock is mocked before the service and engine exist, so the catalogue load and the first
  // quotes already see that time. The same options go to both the service and the engine, so any
  // later change to `options` has no effect on either.
  void Start(int64_t at = kNow, std::string run_path = kRunPath) {
    vexa::MockDateTime(at);
    vexa::LkApiOptions options;
    options.run_path = std::move(run_path);
    service = vexa::exchange::CreateMarketDataService(options);
    api = vexa::CreateEngine(options, nullptr, {service});
  }
  // Only the engine in `api` is closed here, and only if Start ran at all.
  void TearDown() override {
    if (api) api->Close();
  }

  // Submits and steps until the command is finished (at most 5 s).
  template <typename Command>
  void Run(const std::shared_ptr<Command>& command) {
    // RunOnce(0) never asks a step to wait for input, so the loop polls. The deadline uses the
    // real steady clock, so mocking the time cannot stall it. ASSERT_EQ inside this void helper
    // returns from Run only, and the calling test goes on after a failure.
    api->SubmitCommand(command);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (command->status != 2 && std::chrono::steady_clock::now() < limit) api->RunOnce(0);
    ASSERT_EQ(command->status, 2);
  }

  // Keys of every Instrument node in the first reader. The set sorts them, so comparing against an
  // expected set ignores the order in which they were made.
  std::set<std::string> InstrumentKeys() {
    std::set<std::string> keys;
    for (const auto& [key, node] :
         api->GetDataStore()->readers.front()->Nodes<vexa::md::Instrument>()) {
      keys.emplace(key);
    }
    return keys;
  }
  // Uses find rather than operator[], so an unknown symbol returns nullptr and adds no empty entry
  // to the store.
  vexa::NodePtr<vexa::md::Instrument> Node(const std::string& symbol) {
    auto& nodes = api->GetDataStore()->readers.front()->Nodes<vexa::md::Instrument>();
    auto it = nodes.find(symbol);
    return it == nodes.end() ? nullptr : it->second;
  }

  // The expired and night codes pass through unchanged. In the cases below, expired 1 keeps only
  // unexpired contracts and 2 keeps all of them; night 1 keeps products without a night session
  // and 0 keeps those that have one.
  std::shared_ptr<vexa::md::SubscribeObjectInfo> Info(std::vector<ProductClass> classes,
                                                      std::vector<std::string> exchanges,
                                                      std::vector<std::string> products,
                                                      uint8_t expired, uint8_t night,
                                                      std::vector<std::string> symbols = {}) {
    auto c = std::make_shared<vexa::md::SubscribeObjectInfo>();
    c->product_classes = std::move(classes);
    c->exchange_ids = std::move(exchanges);
    c->product_ids = std::move(products);
    c->expired = expired;
    c->has_night = night;
    c->symbols = std::move(symbols);
    return c;
  }

  // The object-info subscription must come first, because it creates the nodes that the quote
  // subscription then takes by pointer. An unknown symbol would put a nullptr into `instruments`.
  void SubscribeQuotes(const std::vector<std::string>& symbols) {
    auto info = Info({}, {}, {}, 2, 2, symbols);
    Run(info);
    auto quote = std::make_shared<vexa::md::SubscribeQuote>();
    for (const auto& s : symbols) quote->instruments.insert(Node(s));
    Run(quote);
  }

  std::shared_ptr<vexa::exchange::MarketDataService> service;
  std::shared_ptr<vexa::LkApi> api;
};

// A single step is enough for the catalogue to load and the session node to reach status 1.
TEST_F(ServiceTest, SessionIsReadyOnceTheCatalogueIsLoaded) {
  Start();
  api->RunOnce(0);
  auto& sessions = api->GetDataStore()->readers.front()->Nodes<vexa::md::Session>();
  ASSERT_EQ(sessions.count("md_session"), 1u);
  EXPECT_EQ(sessions.find("md_session")->second->snap->status, 1);
}

// Creation must throw in two cases. The first uses a remote address, and the message must name
// that address. The second uses a products table where a field holds text instead of a number, and
// the message must name the file, the product and the field.
TEST_F(ServiceTest, RemoteAddressesAndBadTablesStopCreation) {
  vexa::LkApiOptions options;
  options.run_path = kRunPath;
  options.md_addresses.push_back({"wss://md.example/", "md.example", {"md"}});
  try {
    vexa::CreateEngine(options, nullptr, {vexa::exchange::CreateMarketDataService(options)});
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("wss://md.example/"), std::string::npos) << e.what();
  }
  // The folder has a fixed name, so overwrite_existing lets a rerun copy over what an aborted run
  // left behind.
  const auto dir = std::filesystem::temp_directory_path() / "lumak2_md_bad_table";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(kRunPath) + "/calendar.json", dir / "calendar.json",
                             std::filesystem::copy_options::overwrite_existing);
  std::ifstream in(std::string(kRunPath) + "/products.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 17 is the length of `"price_tick": 10,`, so only its first occurrence is replaced. If the text
  // were absent, find would return npos and replace would throw std::out_of_range.
  text.replace(text.find("\"price_tick\": 10,"), 17, "\"price_tick\": \"x\",");
  std::ofstream(dir / "products.json") << text;
  options.md_addresses.clear();
  options.run_path = dir.string();
  try {
    vexa::CreateEngine(options, nullptr, {vexa::exchange::CreateMarketDataService(options)});
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("products.json"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("(SHFE.cu) 字段 \"price_tick\""), std::string::npos)
        << e.what();
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ServiceTest, InstrumentFilterGivesExactlyTheMatchingSymbols) {
  struct Case {
    const char* name;
    std::vector<ProductClass> classes;
    std::vector<std::string> exchanges, products, symbols;
    uint8_t expired, night;
    std::set<std::string> expected;
  } cases[] = {
      {"unexpired index futures",
       {ProductClass::kFuture},
       {},
       {"IF"},
       {},
       1,
       2,
       {"CFFEX.IF2512", "CFFEX.IF2601", "CFFEX.IF2603", "CFFEX.IF2606"}},
      {"continuous contracts of an exchange",
       {ProductClass::kCont},
       {"CFFEX"},
       {},
       {},
       2,
       2,
       {"MAIN@CFFEX.IF", "MAIN@CFFEX.IH", "MAIN@CFFEX.IC", "MAIN@CFFEX.IM", "MAIN@CFFEX.TS",
        "MAIN@CFFEX.TF", "MAIN@CFFEX.T", "MAIN@CFFEX.TL"}},
      {"without a night session",
       {ProductClass::kIndex},
       {"GFEX"},
       {},
       {},
       2,
       1,
       {"INDEX@GFEX.si", "INDEX@GFEX.lc", "INDEX@GFEX.ps"}},
      {"with a night session", {ProductClass::kIndex}, {"GFEX"}, {}, {}, 2, 0, {}},
      {"symbols, the unknown one left out",
       {},
       {},
       {},
       {"SHFE.cu2601", "SHFE.cu9901"},
       2,
       2,
       {"SHFE.cu2601"}},
      {"stocks of an exchange",
       {ProductClass::kStock},
       {"SZSE"},
       {},
       {},
       2,
       2,
       {"SZSE.000001", "SZSE.000858", "SZSE.000333", "SZSE.002594", "SZSE.300750"}},
  };
  // Each case builds a fresh engine, and it is closed before the next Start replaces `api`.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Start();
    Run(Info(tc.classes, tc.exchanges, tc.products, tc.expired, tc.night, tc.symbols));
    // The contracts that continuous symbols link to come along.
    std::set<std::string> keys = InstrumentKeys(), linked;
    for (const auto& key : keys) linked.insert(Node(key)->snap->Info().underlying_symbol);
    for (const auto& key : linked) {
      if (!tc.expected.count(key)) keys.erase(key);
    }
    EXPECT_EQ(keys, tc.expected);
    api->Close();
  }
  // Expired contracts come with "all": three years of monthly index futures.
  Start();
  Run(Info({ProductClass::kFuture}, {}, {"IF"}, 2, 2));
  const auto all = InstrumentKeys();
  EXPECT_TRUE(all.count("CFFEX.IF2511"));
  EXPECT_TRUE(all.count("CFFEX.IF2301"));
  EXPECT_GT(all.size(), 36u);
}

TEST_F(ServiceTest, InstrumentRecordsCarryTheContractTerms) {
  Start();
  Run(Info({}, {}, {}, 2, 2,
           {"SHFE.au2602", "DCE.m2605", "CFFEX.IF2601", "SSE.510050", "MAIN@SHFE.cu"}));
  struct Case {
    const char* symbol;
    const char* instrument_id;
    double tick;
    double multiple;
    size_t day_periods;
    const char* night_end;  // nullptr: no night session
  } cases[] = {
      {"SHFE.au2602", "au2602", 0.02, 1000, 3, "26:30:00"},
      {"DCE.m2605", "m2605", 1, 10, 3, "23:00:00"},
      {"CFFEX.IF2601", "IF2601", 0.2, 300, 2, nullptr},
      {"SSE.510050", "510050", 0.001, 1, 2, nullptr},
  };
  // The day periods are counted, and the night session is always one period that starts at 21:00.
  // Its end may run past 24:00, as in the first case, which ends after midnight.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.symbol);
    auto node = Node(tc.symbol);
    ASSERT_TRUE(node && node->snap);
    const vexa::md::Instrument& r = *node->snap;
    EXPECT_EQ(r.symbol, tc.symbol);
    EXPECT_EQ(r.InstrumentID(), tc.instrument_id);
    EXPECT_DOUBLE_EQ(r.PriceTick(), tc.tick);
    EXPECT_DOUBLE_EQ(r.VolumeMultiple(), tc.multiple);
    EXPECT_EQ(r.TradingTime().day.size(), tc.day_periods);
    if (tc.night_end) {
      ASSERT_EQ(r.TradingTime().night.size(), 1u);
      EXPECT_EQ(r.TradingTime().night[0][0], "21:00:00");
      EXPECT_EQ(r.TradingTime().night[0][1], tc.night_end);
    } else {
      EXPECT_TRUE(r.TradingTime().night.empty());
    }
  }
  // The continuous contract links to the current main contract's node.
  auto main = Node("MAIN@SHFE.cu");
  ASSERT_TRUE(main && main->snap);
  EXPECT_EQ(main->snap->ProductClass(), ProductClass::kCont);
  EXPECT_EQ(main->snap->ExchangeID(), "MAIN");
  ASSERT_TRUE(main->snap->Info().underlying);
  EXPECT_EQ(main->snap->Info().underlying->key, main->snap->Info().underlying_symbol);
  EXPECT_EQ(main->snap->Info().underlying_symbol.rfind("SHFE.cu", 0), 0u);
  // Options of an underlying, linked to it.
  auto options = std::make_shared<vexa::md::SubscribeOptionsByUnderlyingSymbol>();
  options->symbols = {"SSE.510050"};
  Run(options);
  // Only option nodes are counted. Each must point to the very node of its underlying (pointer
  // equality) and carry an 8-character exercise date.
  int count = 0;
  for (const auto& [key, node] :
       api->GetDataStore()->readers.front()->Nodes<vexa::md::Instrument>()) {
    if (!node->snap || node->snap->ProductClass() != ProductClass::kOption) continue;
    ++count;
    EXPECT_EQ(node->snap->Info().underlying_symbol, "SSE.510050");
    EXPECT_EQ(node->snap->Info().underlying, Node("SSE.510050"));
    EXPECT_EQ(node->snap->Info().exercise_date.size(), 8u);
  }
  EXPECT_GT(count, 20);
}

TEST_F(ServiceTest, QuotesFillSnapAndMoveOnlyInsideSessions) {
  // The mocked time lies inside a trading session, so the first tick should be taken at that
  // moment.
  Start(LocalTime(2025, 12, 10, 10, 0));
  SubscribeQuotes({"SHFE.cu2601", "SSE.000300"});
  auto cu = Node("SHFE.cu2601");
  ASSERT_TRUE(cu->snap);
  // The window allows one second before and ten seconds after the mocked start, because the mocked
  // clock keeps running while the subscriptions are served.
  const int64_t first = cu->snap->datetime;
  // The mocked clock runs on while the subscription is served (slowly under
  // the sanitizers): the first tick is the one of that moment.
  EXPECT_GE(first, LocalTime(2025, 12, 10, 9, 59, 59));
  EXPECT_LE(first, LocalTime(2025, 12, 10, 10, 0, 10));
  // The exchange's time text is Beijing time to the microsecond.
  const vexa::LocalDateTime local = vexa::EpochNanoToLocalDateTime(first, 8);
  char text[64];
  std::snprintf(text, sizeof text, "2025-12-10 %02d:%02d:%02d.%06d", local.date.tm_hour,
                local.date.tm_min, local.date.tm_sec, local.nanosecond / 1000);
  EXPECT_EQ(cu->snap->ExchangeTimeStr(), text);
  EXPECT_FALSE(std::isnan(cu->snap->last_price));
  EXPECT_GT(cu->snap->volume, 0);
  // Inside a session the quote follows the clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (int i = 0; i < 5; ++i) api->RunOnce(0);
  EXPECT_GT(cu->snap->datetime, first);
  EXPECT_EQ(cu->snap->datetime, cu->latest->datetime);
  api->Close();

  // In the morning break it stands still at the last tick before it.
  Start(LocalTime(2025, 12, 10, 10, 20));
  SubscribeQuotes({"SHFE.cu2601"});
  cu = Node("SHFE.cu2601");
  const int64_t last_tick = LocalTime(2025, 12, 10, 10, 14, 59) + 500'000'000;
  EXPECT_EQ(cu->snap->datetime, last_tick);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // RunOnce returns 0 during the break, meaning no work was done, and the snapshot does not move
  // despite the sleep.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(api->RunOnce(0), 0);
  EXPECT_EQ(cu->snap->datetime, last_tick);
}

TEST_F(ServiceTest, ChartRowsAgreeAcrossDurations) {
  Start(LocalTime(2025, 12, 10, 14, 59, 59));
  // Each chart gets its own request_id built from its duration, and each must finish with error
  // code 0.
  auto chart = [&](int64_t duration, int32_t length) {
    auto c = std::make_shared<vexa::md::SubscribeChartLatest>();
    c->request_id = "chart" + std::to_string(duration);
    c->symbols = {"DCE.m2605"};
    c->duration = duration;
    c->data_length = length;
    Run(c);
    EXPECT_EQ(c->error_code, 0);
  };
  // Three charts are requested: 300 one-minute bars, 2400 ticks (duration 0) and 5 daily bars.
  chart(60 * kNanoPerSecond, 300);
  chart(0, 2400);
  chart(kNanoPerDay, 5);
  auto& kline_nodes = api->GetDataStore()->readers.front()->Nodes<vexa::md::KlineInfo>();
  auto& tick_nodes = api->GetDataStore()->readers.front()->Nodes<vexa::md::TickInfo>();
  auto minute_info =
      kline_nodes.find(vexa::md::KlineInfo::MakeKey("DCE.m2605", 60 * kNanoPerSecond))
          ->second->snap;
  auto day_info =
      kline_nodes.find(vexa::md::KlineInfo::MakeKey("DCE.m2605", kNanoPerDay))->second->snap;
  auto tick_info = tick_nodes.find("DCE.m2605")->second->snap;
  ASSERT_TRUE(minute_info && day_info && tick_info);

  auto& minutes = api->GetKlineSeriesTable()->Get("DCE.m2605", 60 * kNanoPerSecond);
  auto& days = api->GetKlineSeriesTable()->Get("DCE.m2605", kNanoPerDay);
  auto& ticks = api->GetTickSeriesTable()->Get("DCE.m2605");
  // Each window is the last N rows, with an end bound of last_id + 1. Judged by how they are used
  // here, tuple column 0 is the row id, 1 the time, 2 the tick price, 3 the high, 4 the low, 5 the
  // close and 6 the volume.
  const int32_t m_last = minute_info->last_id, t_last = tick_info->last_id,
                d_last = day_info->last_id;
  auto mw = minutes.get(m_last + 1 - 300, m_last + 1, false);
  auto tw = ticks.get(t_last + 1 - 2400, t_last + 1, false);
  auto dw = days.get(d_last + 1 - 5, d_last + 1, false);
  // Row ids run without gaps up to last_id.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(std::get<0>(mw)[i], m_last + 1 - 300 + i);
  for (int i = 0; i < 2400; ++i) ASSERT_EQ(std::get<0>(tw)[i], t_last + 1 - 2400 + i);
  // Every complete minute bar of the tick window: high and low are the
  // extremes of its ticks.
  int checked = 0;
  // A minute bar is compared only if exactly 120 ticks fall inside it, which is a whole minute at
  // one tick every 0.5 s. Partial minutes at the edges of the tick window are skipped.
  for (int i = 0; i < 300; ++i) {
    const int64_t start = std::get<1>(mw)[i];
    double high = -INFINITY, low = INFINITY;
    int n = 0;
    for (int k = 0; k < 2400; ++k) {
      const int64_t t = std::get<1>(tw)[k];
      if (t < start || t >= start + 60 * kNanoPerSecond) continue;
      high = std::max(high, std::get<2>(tw)[k]);
      low = std::min(low, std::get<2>(tw)[k]);
      ++n;
    }
    if (n != 120) continue;
    EXPECT_EQ(std::get<3>(mw)[i], high);
    EXPECT_EQ(std::get<4>(mw)[i], low);
    ++checked;
  }
  // Fifteen complete minutes means at least 15 × 120 = 1800 of the 2400 ticks fell inside matched
  // bars.
  EXPECT_GE(checked, 15);
  // The last daily bar holds today's minute bars (the day session so far).
  const int64_t today = std::get<1>(dw)[4];
  EXPECT_EQ(today, LocalMidnight(DaysFromCivil(2025, 12, 10)));
  double high = -INFINITY;
  int64_t volume = 0;
  // The sums cover only minutes from the 09:00 day session on. EXPECT_GE allows the daily bar to
  // hold more than this window's minutes.
  for (int i = 0; i < 300; ++i) {
    if (std::get<1>(mw)[i] >= LocalTime(2025, 12, 10, 9, 0)) {
      high = std::max(high, std::get<3>(mw)[i]);
      volume += std::get<6>(mw)[i];
    }
  }
  EXPECT_GE(std::get<3>(dw)[4], high);
  EXPECT_GE(std::get<6>(dw)[4], volume);
  // Each get is paired with a release of the same range.
  minutes.release(m_last + 1 - 300, m_last + 1);
  ticks.release(t_last + 1 - 2400, t_last + 1);
  days.release(d_last + 1 - 5, d_last + 1);
}

// SHFE.cu2507 trades last on Tuesday 15 July 2025, until 15:00: its quote
// shows it expired from then on, whatever the catalogue said when it was made
// (in a backtest, at the start of the period).
struct ExpiryCase {
  const char* name;
  int64_t start;
  int64_t later;
  bool expired_at_start;
  bool expired_later;
};

class QuoteExpiryTest : public ServiceTest, public ::testing::WithParamInterface<ExpiryCase> {};

// The clock is moved without restarting the engine, and three steps let the quote take up the new
// time. Once expired, the settlement must equal the value held in the data.
TEST_P(QuoteExpiryTest, FollowsTheClock) {
  const ExpiryCase& c = GetParam();
  Start(c.start);
  SubscribeQuotes({"SHFE.cu2507"});
  auto cu = Node("SHFE.cu2507");
  ASSERT_TRUE(cu->snap);
  EXPECT_EQ(cu->snap->expired, c.expired_at_start);
  vexa::MockDateTime(c.later);
  for (int i = 0; i < 3; ++i) api->RunOnce(0);
  EXPECT_EQ(cu->snap->expired, c.expired_later);
  // The close that ends its trading life and the settlement come with it.
  if (c.expired_later) {
    EXPECT_DOUBLE_EQ(cu->snap->settlement, 73210);
  }
}

// The three cases are: one minute before the last close, then at it; the night before the last
// day, then its morning, still trading; and a day after expiry, expired from the start.
INSTANTIATE_TEST_SUITE_P(
    Expiry, QuoteExpiryTest,
    ::testing::Values(ExpiryCase{"at_the_close", LocalTime(2025, 7, 15, 14, 59),
                                 LocalTime(2025, 7, 15, 15, 0), false, true},
                      ExpiryCase{"on_the_last_morning", LocalTime(2025, 7, 14, 22, 0),
                                 LocalTime(2025, 7, 15, 10, 0), false, false},
                      ExpiryCase{"already_past", LocalTime(2025, 7, 16, 10, 0),
                                 LocalTime(2025, 7, 17, 10, 0), true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two engines started at the same mocked time must give identical 50 five-minute closes. The fresh
// engine holds a single KlineInfo node, so begin() is that chart. Rows last − 49 through last make
// up the 50.
TEST_F(ServiceTest, TheSameClockGivesTheSameRows) {
  std::vector<double> closes[2];
  for (auto& run : closes) {
    Start(LocalTime(2025, 12, 9, 11, 0));
    auto c = std::make_shared<vexa::md::SubscribeChartLatest>();
    c->symbols = {"SHFE.rb2605"};
    c->duration = 300 * kNanoPerSecond;
    c->data_length = 50;
    Run(c);
    auto& nodes = api->GetDataStore()->readers.front()->Nodes<vexa::md::KlineInfo>();
    const int32_t last = nodes.begin()->second->snap->last_id;
    auto& range = api->GetKlineSeriesTable()->Get("SHFE.rb2605", 300 * kNanoPerSecond);
    auto w = range.get(last - 49, last + 1, false);
    run.assign(std::get<5>(w), std::get<5>(w) + 50);
    range.release(last - 49, last + 1);
    api->Close();
  }
  EXPECT_EQ(closes[0], closes[1]);
}

}  // namespace
}  // namespace md_test
