// The trade protocol's messages survive the wire, bad texts are refused, and
// the journal keeps the latest record of each key across a reopen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "vexa/base/rapidjson.h"
#include "vexa/remote/trade_protocol.h"
#include "vexa/trade_server/trade_journal.h"

namespace vexa::remote {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using future::OrderTimeCondition;
using future::OrderVolumeCondition;
using future::PriceType;

// Tests the trade protocol's reader and writer and the trade server's journal. A message is
// written with EncodeMessage and read back with DecodeMessage, and the fields, list sizes and key
// order of the result are checked. Bad texts and texts holding a NUL must come back refused with a
// reason. The journal tests commit batches, close the journal, then reopen or edit its SQLite file
// directly before loading. CopperOrder builds the futures order used by both halves; its status
// follows the volume left.
future::Order CopperOrder(const std::string& id, int left) {
  future::Order o;
  o.user_key = "u1";
  o.user_id = "u1";
  o.exchange_id = "SHFE";
  o.instrument_id = "cu2601";
  o.order_id = id;
  o.direction = Direction::kSell;
  o.offset = Offset::kCloseToday;
  o.price_type = PriceType::kLimit;
  o.limit_price = 70010.5;
  o.volume_orign = 3;
  o.volume_left = left;
  // CopperOrder("1", 3) is alive and CopperOrder("1", 0) finished, so a later commit of the same
  // id changes both volume_left and status, which the journal test reads back.
  o.status = left == 0 ? OrderStatus::kFinished : OrderStatus::kAlive;
  // A non-ASCII text, so the round trip shows UTF-8 strings come back byte for byte.
  o.last_msg = "全部成交";
  // This nanosecond value is above 2^53, so it only compares equal after decoding if the wire
  // keeps it as an integer rather than a double.
  o.insert_date_time = 1765700000123456789;
  return o;
}

TEST(TradeProtocol, InsertMessageRoundTrip) {
  TradeMessage m;
  m.type = kInsertType;
  m.req = 42;
  m.market = Market::kFutures;
  m.account = "u1";
  future::InsertOrder c("u1");
  c.exchange_id = "SHFE";
  c.instrument_id = "cu2601";
  c.direction = Direction::kBuy;
  c.offset = Offset::kOpen;
  c.price_type = PriceType::kLimit;
  c.limit_price = 70000;
  c.volume = 2;
  // Both conditions are read back after decoding, so each must travel on the wire rather than be
  // filled in on read.
  c.volume_condition = OrderVolumeCondition::kAll;
  c.time_condition = OrderTimeCondition::kIoc;
  m.futures_order.push_back(c);

  std::string error;
  auto back = DecodeMessage(EncodeMessage(m), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->type, kInsertType);
  EXPECT_EQ(back->req, 42);
  ASSERT_EQ(back->futures_order.size(), 1u);
  const auto& b = back->futures_order[0];
  EXPECT_EQ(b.user_key, "u1");
  EXPECT_EQ(b.instrument_id, "cu2601");
  EXPECT_EQ(b.direction, Direction::kBuy);
  EXPECT_EQ(b.offset, Offset::kOpen);
  EXPECT_EQ(b.volume_condition, OrderVolumeCondition::kAll);
  EXPECT_EQ(b.time_condition, OrderTimeCondition::kIoc);
  EXPECT_EQ(b.volume, 2);
  // A futures insert must not make a securities order appear on the other side.
  EXPECT_TRUE(back->securities_order.empty());
}

TEST(TradeProtocol, RecordsMessageKeepsEveryKind) {
  TradeMessage m;
  m.type = kRecordsType;
  m.account = "u1";
  // The market is securities while only futures orders and accounts are filled, so market is shown
  // to travel on its own and not be inferred from the lists.
  m.market = Market::kSecurities;
  m.records.futures_orders.push_back(CopperOrder("7", 0));
  security::Trade t;
  t.user_key = "u1-sim-securities";
  t.trade_id = "T9";
  t.direction = security::Direction::kSell;
  t.volume = 100;
  t.price = 3.125;
  m.records.securities_trades.push_back(t);
  future::Account a;
  a.user_key = "u1";
  // JSON has no NaN literal, so the encoder needs its own form for it; the check uses isnan
  // because NaN never compares equal.
  a.available = std::nan("");
  m.records.futures_accounts.push_back(a);

  auto back = DecodeMessage(EncodeMessage(m), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->market, Market::kSecurities);
  ASSERT_EQ(back->records.futures_orders.size(), 1u);
  const auto& o = back->records.futures_orders[0];
  // The key is derived from user and order id, so equal keys show those survived together.
  EXPECT_EQ(o.GetKey(), CopperOrder("7", 0).GetKey());
  EXPECT_EQ(o.offset, Offset::kCloseToday);
  EXPECT_EQ(o.status, OrderStatus::kFinished);
  EXPECT_EQ(o.last_msg, "全部成交");
  EXPECT_EQ(o.insert_date_time, 1765700000123456789);
  ASSERT_EQ(back->records.securities_trades.size(), 1u);
  EXPECT_EQ(back->records.securities_trades[0].direction, security::Direction::kSell);
  EXPECT_EQ(back->records.securities_trades[0].price, 3.125);
  ASSERT_EQ(back->records.futures_accounts.size(), 1u);
  EXPECT_TRUE(std::isnan(back->records.futures_accounts[0].available));
}

// Each record kind carries every stored field, keyed in the order the trade
// server and its clients have always written: a peer of another build reads
// the same text.
TEST(TradeProtocol, RecordsKeepTheirWireKeyOrder) {
  TradeMessage m;
  m.type = kRecordsType;
  // One default record in each of the eight lists, so every record kind is written and its keys
  // can be listed.
  m.records.futures_accounts.emplace_back();
  m.records.futures_positions.emplace_back();
  m.records.futures_orders.emplace_back();
  m.records.futures_trades.emplace_back();
  m.records.securities_accounts.emplace_back();
  m.records.securities_positions.emplace_back();
  m.records.securities_orders.emplace_back();
  m.records.securities_trades.emplace_back();
  // Parsed with rapidjson instead of DecodeMessage, so the members stay in the order the encoder
  // wrote them.
  rapidjson::Document document;
  document.Parse(EncodeMessage(m).c_str());
  ASSERT_TRUE(document.IsObject());
  const rapidjson::Value& records = document["records"];

  struct Case {
    const char* list;
    const char* keys;
  };
  const Case cases[] = {
      {"futures_accounts",
       "user_key,user_id,currency,unit_id,pre_balance,balance,client_equity,available,"
       "float_profit,position_profit,close_profit,frozen_margin,margin,frozen_commission,"
       "commission,frozen_premium,premium,deposit,withdraw,risk_ratio,market_value"},
      {"futures_positions",
       "user_key,user_id,exchange_id,instrument_id,unit_id,volume_long_today,volume_long_his,"
       "volume_long_yd,volume_long_frozen_today,volume_long_frozen_his,volume_short_today,"
       "volume_short_his,volume_short_yd,volume_short_frozen_today,volume_short_frozen_his,"
       "float_profit_long,float_profit_short,position_profit_long,position_profit_short,"
       "margin_long,margin_short,close_profit_long,close_profit_short,open_price_long,"
       "open_price_short,position_price_long,position_price_short,market_value_long,"
       "market_value_short,last_price"},
      {"futures_orders",
       "user_key,user_id,exchange_id,instrument_id,order_id,unit_id,trade_ready,direction,offset,"
       "price_type,limit_price,volume_orign,volume_left,volume_condition,time_condition,status,"
       "exchange_order_id,insert_date_time,last_msg,trade_price"},
      {"futures_trades",
       "user_key,user_id,exchange_id,instrument_id,order_id,exchange_trade_id,unit_id,direction,"
       "offset,price,volume,trade_date_time,commission"},
      {"securities_accounts",
       "user_key,user_id,currency,available,available_his,buy_frozen_balance,buy_frozen_fee,"
       "buy_balance_today,buy_fee_today,sell_balance_today,sell_fee_today,deposit,withdraw,"
       "drawable,market_value,asset,asset_his,dividend_balance_today,cost,hold_profit,"
       "float_profit_today,real_profit_today,profit_today,profit_rate_today"},
      {"securities_positions",
       "user_key,user_id,exchange_id,instrument_id,create_date,volume_his,volume,last_price,"
       "buy_volume_today,buy_balance_today,buy_fee_today,sell_volume_today,sell_balance_today,"
       "sell_fee_today,shared_volume_today,devidend_balance_today,buy_volume_his,buy_balance_his,"
       "buy_fee_his,sell_volume_his,sell_balance_his,sell_fee_his,cost_his,cost,market_value_his,"
       "market_value,float_profit_today,real_profit_today,profit_today,profit_rate_today,"
       "hold_profit,real_profit_total,real_profit_total_his,profit_total,profit_rate_total"},
      {"securities_orders",
       "user_key,user_id,exchange_id,instrument_id,order_id,direction,volume_orign,price_type,"
       "limit_price,insert_date_time,status,volume_left,status_msg"},
      {"securities_trades",
       "user_key,user_id,trade_id,exchange_id,instrument_id,order_id,exchange_trade_id,direction,"
       "volume,price,fee,trade_date_time"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(records.HasMember(c.list)) << c.list;
    const rapidjson::Value& record = records[c.list][0];
    std::string keys;
    // rapidjson iterates members in the order they were parsed, giving the wire order directly.
    for (auto it = record.MemberBegin(); it != record.MemberEnd(); ++it) {
      if (!keys.empty()) keys += ',';
      keys += it->name.GetString();
    }
    // Comparing the joined string fails on a key added, dropped, renamed or moved.
    EXPECT_EQ(keys, c.keys) << c.list;
  }
}

TEST(TradeProtocol, RefusesTextsThatAreNoMessage) {
  // Each text fails differently: empty, an array, cut off mid-object, no type, and req given as a
  // string.
  for (const char* text :
       {"", "[1,2]", "{\"type\":", "{\"req\":1}", "{\"type\":\"x\",\"req\":\"a\"}"}) {
    std::string error;
    EXPECT_FALSE(DecodeMessage(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// A NUL would cut a password or an order id where it reaches a C string:
// every string of a message, at any depth, refuses it.
TEST(TradeProtocol, RefusesNulInAnyString) {
  // The NUL sits at different depths: a login password, a cancel's order id, an order id inside
  // the insert's array, and a key name.
  for (const char* text : {
           R"({"type":"login","req":1,"login_kind":"counter","broker_id":"9999",)"
           R"("account":"trader-7","password":"secret\u0000junk"})",
           R"({"type":"cancel","req":2,"account":"u1","order_id":"b1-3\u0000x"})",
           R"({"type":"insert","req":3,"account":"u1","futures_order":[)"
           R"({"user_key":"u1","order_id":"a\u0000","exchange_id":"SHFE"}]})",
           R"({"type\u0000":"login","req":4})",
       }) {
    std::string error;
    EXPECT_FALSE(DecodeMessage(text, &error)) << text;
    // The error must name the NUL, so the text is refused for that reason and not some other.
    EXPECT_NE(error.find("NUL"), std::string::npos) << error;
  }
}

TEST(TradeJournal, KeepsLatestRecordPerKeyAcrossReopen) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("trade_journal_test_" + std::to_string(::getpid()) + ".db");
  // Clears a file from an earlier run with the same pid, which the journal would otherwise reopen
  // with its old rows.
  std::filesystem::remove(path);
  {
    // The journal lives only in this block, so it is closed before the reopen below.
    trade_server::TradeJournal journal(path.string());
    RecordBatch first;
    first.futures_orders = {CopperOrder("1", 3), CopperOrder("2", 3)};
    journal.Commit({{"u1", first}});
    RecordBatch second;
    second.futures_orders = {CopperOrder("1", 0)};
    // Order "1" again with nothing left: it replaces the first record of that key, and order "2"
    // stays as it was.
    journal.Commit({{"u1", second}});
    RecordBatch other;
    other.futures_orders = {CopperOrder("9", 3)};
    // A second account, so Accounts has two names to list.
    journal.Commit({{"u2", other}});
  }
  trade_server::TradeJournal reopened(path.string());
  EXPECT_EQ(reopened.Accounts(), (std::vector<std::string>{"u1", "u2"}));
  RecordBatch u1 = reopened.Load("u1");
  // Two, not three: the second commit of order "1" replaced its record instead of adding one.
  ASSERT_EQ(u1.futures_orders.size(), 2u);
  // Order "1" loads first even though its latest record was committed after order "2".
  EXPECT_EQ(u1.futures_orders[0].order_id, "1");
  EXPECT_EQ(u1.futures_orders[0].volume_left, 0);
  EXPECT_EQ(u1.futures_orders[0].status, OrderStatus::kFinished);
  EXPECT_EQ(u1.futures_orders[1].volume_left, 3);
  std::filesystem::remove(path);
  // SQLite may leave write-ahead log and shared-memory files beside the database; those go too.
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
}

// A record the journal holds but cannot be read back (not JSON, a field of
// the wrong type) is left out of the load; the others load.
TEST(TradeJournal, RecordsItCannotReadAreLeftOut) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("trade_journal_unread_" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  {
    trade_server::TradeJournal journal(path.string());
    RecordBatch good;
    good.futures_orders = {CopperOrder("1", 3)};
    // One readable order, committed through the journal, which the raw rows below must not push
    // out of the load.
    journal.Commit({{"u1", good}});
  }
  // Rows are written straight into the records table, past the journal, to hold bodies it would
  // never write.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  // Each body is unreadable a different way: not JSON, a numeric order id, a text volume, an
  // unknown direction.
  const std::string bodies[] = {
      "not json",
      R"({"order_id": 7})",
      R"({"order_id": "3", "volume_left": "many"})",
      R"({"order_id": "4", "direction": "SIDEWAYS"})",
  };
  // From 100 up, each row gets its own key and seq.
  int seq = 100;
  for (const std::string& body : bodies) {
    // Columns are account, record kind, key, body and seq; each body is pasted between single
    // quotes, so none may hold one.
    const std::string sql = "INSERT INTO records VALUES ('u1', 'futures_order', 'k" +
                            std::to_string(seq) + "', '" + body + "', " + std::to_string(seq) +
                            ");";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    ++seq;
  }
  sqlite3_close(db);
  trade_server::TradeJournal reopened(path.string());
  const RecordBatch loaded = reopened.Load("u1");
  // Only the committed order loads; none of the four raw rows does, and the load still succeeds.
  ASSERT_EQ(loaded.futures_orders.size(), 1u);
  EXPECT_EQ(loaded.futures_orders[0].order_id, "1");
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

// Each upsert numbers its record after the highest seq: the journal keeps an
// index on seq so that this is no scan of every record.
TEST(TradeJournal, HighestSeqIsReadThroughAnIndex) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("trade_journal_index_" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  { trade_server::TradeJournal journal(path.string()); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* plan = nullptr;
  // The same highest-seq expression the journal's upsert uses, asked for its plan instead of its
  // value.
  ASSERT_EQ(sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT IFNULL(MAX(seq), 0) + 1 FROM records",
                               -1, &plan, nullptr),
            SQLITE_OK);
  std::string steps;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    // Column 3 of an EXPLAIN QUERY PLAN row is its detail text, such as a SCAN or a SEARCH using
    // an index.
    steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    steps += "; ";
  }
  sqlite3_finalize(plan);
  sqlite3_close(db);
  EXPECT_NE(steps.find("INDEX"), std::string::npos) << steps;
  // A plan that names an index but still scans the whole table fails here.
  EXPECT_EQ(steps.find("SCAN records"), std::string::npos) << steps;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

}  // namespace
}  // namespace vexa::remote
