// Golden texts of the record JSON forms that Python shows.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "vexa/records/records.h"
#include "vexa/store/content_node.h"
#include "vexa/store/field_serializer.h"

namespace {

using namespace vexa;
using Lumak2::RecordJson;

// NaN fields are written as the string "-" in place of a number, as several expected texts below
// show.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The node is built from record->symbol before record is moved into snap. After the move, record
// is null, so swapping the two lines would dereference null.
std::shared_ptr<ContentNode<md::Instrument>> NodeWithSnap(std::shared_ptr<md::Instrument> record) {
  auto node = std::make_shared<ContentNode<md::Instrument>>(record->symbol);
  node->snap = std::move(record);
  return node;
}

// A futures instrument with every quote field set and its static description in a separate
// InstrumentInfo. Strike price and last price are NaN, so both are written as "-".
std::shared_ptr<md::Instrument> CopperFuture() {
  auto info = std::make_shared<md::InstrumentInfo>();
  info->exchange_id = "SHFE";
  info->product_id = "cu";
  info->product_class = md::ProductClass::kFuture;
  info->price_tick = 10;
  info->price_decs = 0;
  info->volume_multiple = 5;
  info->expire_datetime = 1768460400000000000;
  info->delivery_year = 2026;
  info->delivery_month = 1;
  info->strike_price = kNaN;
  info->margin = 35000;
  info->commission = 5.1;
  auto r = std::make_shared<md::Instrument>();
  r->symbol = "SHFE.cu2601";
  r->instrument_id = "cu2601";
  r->instrument_name = "沪铜2601";
  r->datetime = 1700000000123456789;  // 2023-11-15 06:13:20.123456 in UTC+8
  r->ask_price = {70010, 70020, 70030, 70040, 70050};
  r->ask_volume = {1, 2, 3, 4, 5};
  r->bid_price = {70000, 69990, 69980, 69970, 69960};
  r->bid_volume = {6, 7, 8, 9, 10};
  r->last_price = kNaN;
  r->highest = 70100;
  r->lowest = 69900;
  r->open = 70000;
  r->close = 70005;
  r->average = 70001.5;
  r->volume = 123456;
  r->amount = 8.6e9;
  r->open_interest = 200000;
  r->settlement = 0;
  r->upper_limit = 75000;
  r->lower_limit = 65000;
  r->pre_open_interest = 199000;
  r->pre_settlement = 70000;
  r->pre_close = 69950;
  r->info = info;
  return r;
}

// Book levels are written as ask and bid keys interleaved per level. Doubles always carry a
// decimal point, as in 70010.0 or 8600000000.0 with no exponent, while counts stay integers. The
// time keeps six fraction digits, so ...123456789 shows as .123456, cut rather than rounded.
// expire_datetime is written divided by 1e9, giving 1768460400.0. Unset fields show 0.0 or "",
// kFuture appears as ins_class "FUTURE", and no option keys appear.
TEST(RecordJson, FuturesInstrument) {
  EXPECT_EQ(RecordJson(*CopperFuture()),
            R"({"datetime":"2023-11-15 06:13:20.123456",)"
            R"("ask_price1":70010.0,"ask_volume1":1,"bid_price1":70000.0,"bid_volume1":6,)"
            R"("ask_price2":70020.0,"ask_volume2":2,"bid_price2":69990.0,"bid_volume2":7,)"
            R"("ask_price3":70030.0,"ask_volume3":3,"bid_price3":69980.0,"bid_volume3":8,)"
            R"("ask_price4":70040.0,"ask_volume4":4,"bid_price4":69970.0,"bid_volume4":9,)"
            R"("ask_price5":70050.0,"ask_volume5":5,"bid_price5":69960.0,"bid_volume5":10,)"
            R"("last_price":"-","highest":70100.0,"lowest":69900.0,"open":70000.0,"close":70005.0,)"
            R"("average":70001.5,"volume":123456,"amount":8600000000.0,"open_interest":200000,)"
            R"("settlement":0.0,"upper_limit":75000.0,"lower_limit":65000.0,)"
            R"("pre_open_interest":199000,"pre_settlement":70000.0,"pre_close":69950.0,)"
            R"("price_tick":10.0,"price_decs":0,"volume_multiple":5.0,"underlying_symbol":"",)"
            R"("strike_price":"-","ins_class":"FUTURE","instrument_id":"cu2601",)"
            R"("instrument_name":"沪铜2601","exchange_id":"SHFE","expired":false,)"
            R"("expire_datetime":1768460400.0,"delivery_year":2026,"delivery_month":1,)"
            R"("last_exercise_datetime":0.0,"product_id":"cu","margin":35000.0,"commission":5.1})");
}

// Copies the future's description through Info(), so exchange, margin, commission, volume multiple
// and delivery fields carry over and only the option fields change. The underlying node is stored
// in that copy.
std::shared_ptr<md::Instrument> CopperCall(
    std::shared_ptr<ContentNode<md::Instrument>> underlying) {
  auto info = std::make_shared<md::InstrumentInfo>(CopperFuture()->Info());
  info->product_id = "cu_o";
  info->product_class = md::ProductClass::kOption;
  info->price_tick = 2;
  info->option_class = md::OptionClass::kCall;
  info->exercise_type = md::OptionExerciseType::kEuropean;
  info->strike_price = 70000;
  // Written as 2.5, which is 2500000000 divided by 1e9, the same division as for the future.
  info->expire_datetime = 2500000000;
  info->last_exercise_datetime = 2500000000;
  info->underlying_symbol = "SHFE.cu2601";
  info->underlying = std::move(underlying);
  auto r = std::make_shared<md::Instrument>();
  r->symbol = "SHFE.cu2601C70000";
  r->instrument_id = "cu2601C70000";
  r->instrument_name = "沪铜购70000";
  r->last_price = 1234;
  r->upper_limit = 2000;
  r->lower_limit = 1;
  r->pre_settlement = 1200;
  r->pre_open_interest = 88;
  r->pre_close = 1210;
  r->expired = true;
  r->info = info;
  return r;
}

// The call has no datetime or book set, so zeros come out. Datetime 0 is written as 1970-01-01
// 08:00:00.000000, the zero instant in the UTC+8 form. kOption appears as "OPTION", and
// option_class and exercise_type follow last_exercise_datetime as CALL and E.
TEST(RecordJson, CallOption) {
  auto call = CopperCall(NodeWithSnap(CopperFuture()));
  EXPECT_EQ(
      RecordJson(*call),
      R"({"datetime":"1970-01-01 08:00:00.000000",)"
      R"("ask_price1":0.0,"ask_volume1":0,"bid_price1":0.0,"bid_volume1":0,)"
      R"("ask_price2":0.0,"ask_volume2":0,"bid_price2":0.0,"bid_volume2":0,)"
      R"("ask_price3":0.0,"ask_volume3":0,"bid_price3":0.0,"bid_volume3":0,)"
      R"("ask_price4":0.0,"ask_volume4":0,"bid_price4":0.0,"bid_volume4":0,)"
      R"("ask_price5":0.0,"ask_volume5":0,"bid_price5":0.0,"bid_volume5":0,)"
      R"("last_price":1234.0,"highest":0.0,"lowest":0.0,"open":0.0,"close":0.0,)"
      R"("average":0.0,"volume":0,"amount":0.0,"open_interest":0,)"
      R"("settlement":0.0,"upper_limit":2000.0,"lower_limit":1.0,)"
      R"("pre_open_interest":88,"pre_settlement":1200.0,"pre_close":1210.0,)"
      R"("price_tick":2.0,"price_decs":0,"volume_multiple":5.0,)"
      R"("underlying_symbol":"SHFE.cu2601","strike_price":70000.0,"ins_class":"OPTION",)"
      R"("instrument_id":"cu2601C70000","instrument_name":"沪铜购70000","exchange_id":"SHFE",)"
      R"("expired":true,"expire_datetime":2.5,"delivery_year":2026,"delivery_month":1,)"
      R"("last_exercise_datetime":2.5,"option_class":"CALL","exercise_type":"E",)"
      R"("product_id":"cu_o","margin":35000.0,"commission":5.1})");
}

// underlying_symbol stays "" both with no node and with a node whose snapshot is unset, even
// though info still holds "SHFE.cu2601". In the call option test it appears once the node has a
// snapshot.
TEST(RecordJson, UnderlyingNeedsLinkedSnapshot) {
  auto empty_node = std::make_shared<ContentNode<md::Instrument>>("SHFE.cu2601");
  for (auto link : {std::shared_ptr<ContentNode<md::Instrument>>(), empty_node}) {
    std::string text = RecordJson(*CopperCall(link));
    EXPECT_NE(text.find(R"("underlying_symbol":"",)"), std::string::npos) << text;
  }
}

// Code 3 has no entry in the option class table, so the option_class key is left out entirely.
// kAmerican does have an entry, so "exercise_type":"A" is written even on a future.
TEST(RecordJson, OptionKeysOnlyForOptionCodes) {
  auto info = std::make_shared<md::InstrumentInfo>(CopperFuture()->Info());
  info->option_class = static_cast<md::OptionClass>(3);
  info->exercise_type = md::OptionExerciseType::kAmerican;
  md::Instrument r = *CopperFuture();
  r.info = info;
  std::string text = RecordJson(r);
  EXPECT_EQ(text.find("option_class"), std::string::npos);
  EXPECT_NE(text.find(R"("last_exercise_datetime":0.0,"exercise_type":"A","product_id")"),
            std::string::npos);
}

// InstrumentSerializer writes a shorter row than RecordJson, with its own key order. The limits
// and previous-day fields come after the dates, and no quote, margin or class keys appear.
TEST(RecordJson, SymbolInformationRow) {
  auto call = CopperCall(NodeWithSnap(CopperFuture()));
  Lumak2::InstrumentSerializer serializer;
  serializer.WriteStruct(*call);
  std::string text;
  serializer.ToString(&text);
  EXPECT_EQ(text,
            R"({"instrument_id":"cu2601C70000","instrument_name":"沪铜购70000",)"
            R"("exchange_id":"SHFE","product_id":"cu_o","price_tick":2.0,"volume_multiple":5.0,)"
            R"("underlying_symbol":"SHFE.cu2601","strike_price":70000.0,"expired":true,)"
            R"("expire_datetime":2.5,"delivery_year":2026,"delivery_month":1,)"
            R"("last_exercise_datetime":2.5,"upper_limit":2000.0,"lower_limit":1.0,)"
            R"("pre_settlement":1200.0,"pre_open_interest":88,"pre_close":1210.0})");
}

// user_key, user_id and client_equity are set but are not in the text. Unset money fields show
// 0.0, and the NaN available shows "-".
TEST(RecordJson, FuturesAccount) {
  future::Account a;
  a.user_key = "acc01";
  a.user_id = "acc01";
  a.currency = "CNY";
  a.unit_id = 3;
  a.pre_balance = 100;
  a.balance = 101.5;
  a.client_equity = 999;
  a.available = kNaN;
  a.float_profit = 2;
  EXPECT_EQ(RecordJson(a),
            R"({"currency":"CNY","pre_balance":100.0,"balance":101.5,"available":"-",)"
            R"("float_profit":2.0,"position_profit":0.0,"close_profit":0.0,)"
            R"("frozen_margin":0.0,"margin":0.0,"frozen_commission":0.0,"commission":0.0,)"
            R"("frozen_premium":0.0,"premium":0.0,"deposit":0.0,"withdraw":0.0,)"
            R"("risk_ratio":0.0,"market_value":0.0,"unit_id":3})");
}

// volume_long_yd 9 and close_profit_long 77 are set but never written, and pos_long_his follows
// volume_long_his, not volume_long_yd.
future::Position CopperPosition(std::shared_ptr<ContentNode<md::Instrument>> instrument) {
  future::Position p;
  p.user_key = "acc01";
  p.exchange_id = "SHFE";
  p.instrument_id = "cu2601";
  p.instrument = std::move(instrument);
  p.volume_long_today = 1;
  p.volume_long_his = 1;
  p.volume_long_yd = 9;
  p.volume_long_frozen_today = 1;
  p.volume_long_frozen_his = 1;
  p.volume_short_today = 3;
  p.volume_short_his = 4;
  p.volume_short_frozen_his = 2;
  p.open_price_long = 5.5;
  p.open_price_short = 1;
  p.position_price_long = 5;
  p.position_price_short = 2;
  p.float_profit_long = 1;
  p.float_profit_short = 2;
  p.position_profit_long = 0.5;
  p.position_profit_short = 0.25;
  p.margin_long = 10;
  p.margin_short = 20;
  p.close_profit_long = 77;
  p.last_price = 6.5;
  return p;
}

// The description is copied so that only volume_multiple changes, to 10, the factor in every cost.
TEST(RecordJson, FuturesPosition) {
  auto instrument = CopperFuture();
  auto info = std::make_shared<md::InstrumentInfo>(instrument->Info());
  info->volume_multiple = 10;
  instrument->info = info;
  // Costs are price × volume × multiple. open_cost_long is 5.5 × 2 × 10 = 110 and open_cost_short
  // is 1 × 7 × 10 = 70. position_cost_long is 5 × 2 × 10 = 100 and position_cost_short is 2 × 7 ×
  // 10 = 140. Totals add the two sides: float_profit 1 + 2 = 3, position_profit 0.75, margin 30,
  // volume_short 3 + 4 = 7, and pos = 2 − 7 = −5.
  EXPECT_EQ(
      RecordJson(CopperPosition(NodeWithSnap(instrument))),
      R"({"exchange_id":"SHFE","instrument_id":"cu2601","pos_long_his":1,"pos_long_today":1,)"
      R"("pos_short_his":4,"pos_short_today":3,"volume_long_today":1,"volume_long_his":1,)"
      R"("volume_long":2,"volume_long_frozen_today":1,"volume_long_frozen_his":1,)"
      R"("volume_long_frozen":2,"volume_short_today":3,"volume_short_his":4,"volume_short":7,)"
      R"("volume_short_frozen_today":0,"volume_short_frozen_his":2,"volume_short_frozen":2,)"
      R"("open_price_long":5.5,"open_price_short":1.0,"open_cost_long":110.0,)"
      R"("open_cost_short":70.0,"position_price_long":5.0,"position_price_short":2.0,)"
      R"("position_cost_long":100.0,"position_cost_short":140.0,"float_profit_long":1.0,)"
      R"("float_profit_short":2.0,"float_profit":3.0,"position_profit_long":0.5,)"
      R"("position_profit_short":0.25,"position_profit":0.75,"margin_long":10.0,)"
      R"("margin_short":20.0,"margin":30.0,"market_value_long":0.0,"market_value_short":0.0,)"
      R"("pos":-5,"pos_long":2,"pos_short":7,"last_price":6.5,"unit_id":0})");
}

// With no node, or with a node that has no snapshot, the four costs, which need the volume
// multiple, are all written as "-".
TEST(RecordJson, PositionCostsWithoutInstrumentSnapshot) {
  auto empty_node = std::make_shared<ContentNode<md::Instrument>>("SHFE.cu2601");
  for (auto link : {std::shared_ptr<ContentNode<md::Instrument>>(), empty_node}) {
    std::string text = RecordJson(CopperPosition(link));
    EXPECT_NE(text.find(R"("open_cost_long":"-","open_cost_short":"-",)"), std::string::npos);
    EXPECT_NE(text.find(R"("position_cost_long":"-","position_cost_short":"-",)"),
              std::string::npos);
  }
}

// kInvalid is written as "INVALID" because the direction table has that entry, and user_key is
// left out. insert_date_time stays a raw integer, unlike the instrument's dates, which are
// divided.
TEST(RecordJson, FuturesOrder) {
  future::Order o;
  o.user_key = "acc01";
  o.user_id = "u1";
  o.order_id = "7";
  o.exchange_order_id = "X1";
  o.exchange_id = "SHFE";
  o.instrument_id = "cu2601";
  o.direction = future::Direction::kInvalid;
  o.offset = future::Offset::kCloseToday;
  o.volume_orign = 5;
  o.volume_left = 2;
  o.limit_price = 70000;
  o.price_type = future::PriceType::kLimit;
  o.volume_condition = future::OrderVolumeCondition::kAny;
  o.time_condition = future::OrderTimeCondition::kGfd;
  o.insert_date_time = 1700000000000000000;
  o.last_msg = "全部成交";
  o.status = future::OrderStatus::kInvalid;  // no name: written as ""
  o.trade_price = kNaN;
  o.unit_id = 1;
  EXPECT_EQ(RecordJson(o),
            R"({"order_id":"7","exchange_order_id":"X1","exchange_id":"SHFE",)"
            R"("instrument_id":"cu2601","direction":"INVALID","offset":"CLOSETODAY",)"
            R"("volume_orign":5,"volume_left":2,"limit_price":70000.0,"price_type":"LIMIT",)"
            R"("volume_condition":"ANY","time_condition":"GFD",)"
            R"("insert_date_time":1700000000000000000,"last_msg":"全部成交","status":"",)"
            R"("user_id":"u1","trade_price":"-","unit_id":1})");
}

// trade_id is written as exchange_trade_id|order_id, the same text FullTradeId gives. user_key and
// unit_id are set but not written.
TEST(RecordJson, FuturesTrade) {
  future::Trade t;
  t.user_key = "acc01";
  t.user_id = "u1";
  t.exchange_trade_id = "T1";
  t.order_id = "O9";
  t.exchange_id = "SHFE";
  t.instrument_id = "cu2601";
  t.direction = future::Direction::kBuy;
  t.offset = future::Offset::kOpen;
  t.price = 70010;
  t.volume = 2;
  t.trade_date_time = 1700000000500000000;
  t.commission = 3.5;
  t.unit_id = 4;
  EXPECT_EQ(RecordJson(t),
            R"({"trade_id":"T1|O9","order_id":"O9","exchange_trade_id":"T1",)"
            R"("exchange_id":"SHFE","instrument_id":"cu2601","direction":"BUY","offset":"OPEN",)"
            R"("price":70010.0,"volume":2,"trade_date_time":1700000000500000000,)"
            R"("user_id":"u1","commission":3.5})");
}

// user_key is not written, and unset money fields show 0.0. The NaN profit_rate_today shows "-".
TEST(RecordJson, SecuritiesAccount) {
  security::Account a;
  a.user_key = "s01";
  a.user_id = "F001";
  a.currency = "HKD";  // never written: the text always says CNY
  a.available = 1000;
  a.asset = 2000.25;
  a.dividend_balance_today = 1;
  a.profit_rate_today = kNaN;
  EXPECT_EQ(RecordJson(a),
            R"({"user_id":"F001","currency":"CNY","available":1000.0,"available_his":0.0,)"
            R"("buy_frozen_balance":0.0,"buy_frozen_fee":0.0,"buy_balance_today":0.0,)"
            R"("buy_fee_today":0.0,"sell_balance_today":0.0,"sell_fee_today":0.0,)"
            R"("deposit":0.0,"withdraw":0.0,"drawable":0.0,"market_value":0.0,)"
            R"("asset":2000.25,"asset_his":0.0,"dividend_balance_today":1.0,"cost":0.0,)"
            R"("hold_profit":0.0,"float_profit_today":0.0,"real_profit_today":0.0,)"
            R"("profit_today":0.0,"profit_rate_today":"-"})");
}

// volume_his and cost_his are set but not written, and no unit_id key appears.
TEST(RecordJson, SecuritiesPosition) {
  security::Position p;
  p.user_key = "s01";
  p.user_id = "F001";
  p.exchange_id = "SSE";
  p.instrument_id = "600000";
  p.create_date = "20260105";
  p.volume_his = 50;
  p.volume = 300;
  p.last_price = 7.25;
  p.buy_volume_today = 100;
  p.devidend_balance_today = 12.5;
  p.cost_his = 99;
  p.profit_rate_total = kNaN;
  EXPECT_EQ(RecordJson(p),
            R"({"user_id":"F001","exchange_id":"SSE","instrument_id":"600000",)"
            R"("create_date":"20260105","volume":300,"last_price":7.25,"buy_volume_today":100,)"
            R"("buy_balance_today":0.0,"buy_fee_today":0.0,"sell_volume_today":0,)"
            R"("sell_balance_today":0.0,"sell_fee_today":0.0,"shared_volume_today":0,)"
            R"("devidend_balance_today":12.5,"cost":0.0,"market_value":0.0,)"
            R"("float_profit_today":0.0,"real_profit_today":0.0,"profit_today":0.0,)"
            R"("profit_rate_today":0.0,"hold_profit":0.0,"real_profit_total":0.0,)"
            R"("profit_total":0.0,"profit_rate_total":"-"})");
}

// A complete, finished sell order whose codes all have table entries.
security::Order StockOrder() {
  security::Order o;
  o.user_key = "s01";
  o.user_id = "F001";
  o.exchange_id = "SSE";
  o.instrument_id = "600000";
  o.order_id = "88";
  o.volume_orign = 300;
  o.volume_left = 0;
  o.limit_price = 7.2;
  o.insert_date_time = 1767225600000000000;
  o.status_msg = "已成";
  o.direction = security::Direction::kSell;
  o.price_type = security::PriceType::kLimit;
  o.status = security::OrderStatus::kFinished;
  return o;
}

// The keys start with user_id and end with the three enum names, and user_key is not written.
TEST(RecordJson, SecuritiesOrder) {
  EXPECT_EQ(RecordJson(StockOrder()),
            R"({"user_id":"F001","exchange_id":"SSE","instrument_id":"600000",)"
            R"("order_id":"88","volume_orign":300,"volume_left":0,"limit_price":7.2,)"
            R"("insert_date_time":1767225600000000000,"status_msg":"已成",)"
            R"("direction":"SELL","price_type":"LIMIT","status":"FINISHED"})");
}

// fee 5 is written as 5.0, and the direction name comes after fee, before the time.
TEST(RecordJson, SecuritiesTrade) {
  security::Trade t;
  t.user_key = "s01";
  t.user_id = "F001";
  t.trade_id = "t5";
  t.exchange_id = "SSE";
  t.instrument_id = "600000";
  t.order_id = "88";
  t.exchange_trade_id = "E77";
  t.direction = security::Direction::kBuy;
  t.volume = 100;
  t.price = 7.2;
  t.fee = 5;
  t.trade_date_time = 1767225601000000000;
  EXPECT_EQ(RecordJson(t),
            R"({"user_id":"F001","exchange_id":"SSE","instrument_id":"600000",)"
            R"("trade_id":"t5","order_id":"88","exchange_trade_id":"E77","price":7.2,)"
            R"("volume":100,"fee":5.0,"direction":"BUY","trade_date_time":1767225601000000000})");
}

// In the futures tables a code with no entry becomes "". Here, a securities code outside its table
// makes RecordJson throw std::logic_error instead.
TEST(RecordJson, SecuritiesCodeOutsideItsTableFails) {
  struct Case {
    const char* name;
    void (*spoil)(security::Order&);
  };
  // Each row spoils one field of an otherwise valid order, so the throw can only come from that
  // field.
  const Case cases[] = {
      {"direction", [](security::Order& o) { o.direction = static_cast<security::Direction>(2); }},
      {"price_type",
       [](security::Order& o) { o.price_type = static_cast<security::PriceType>(-1); }},
      {"status", [](security::Order& o) { o.status = static_cast<security::OrderStatus>(5); }},
  };
  for (const auto& c : cases) {
    security::Order o = StockOrder();
    c.spoil(o);
    EXPECT_THROW(RecordJson(o), std::logic_error) << c.name;
  }
  // Spoils only the direction of a default trade and still expects a throw.
  security::Trade t;
  t.direction = static_cast<security::Direction>(7);
  EXPECT_THROW(RecordJson(t), std::logic_error);
}

// Writes an order with FieldSerializer, parses that text back into a fresh order, and requires
// RecordJson of the result to equal the written text. So RecordJson and WriteStruct give the same
// text for this order, and each written name reads back to its code.
TEST(RecordJson, ReadsBackWhatItWrites) {
  future::Order o;
  o.order_id = "7";
  o.direction = future::Direction::kSell;
  o.status = future::OrderStatus::kFinished;
  o.limit_price = 1.5;
  Lumak2::FieldSerializer writer;
  writer.WriteStruct(o);
  std::string text;
  writer.ToString(&text);

  Lumak2::FieldSerializer reader;
  // The comparison only counts once Parse succeeds and ReadStruct leaves no error.
  ASSERT_TRUE(reader.Parse(text).Ok());
  future::Order back;
  reader.ReadStruct(back);
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(RecordJson(back), text);
}

}  // namespace
