/*
 * Checks how records build their string keys and how symbols split at the first "." and join back.
 * It also covers the derived sums on future positions and the instrument accessors that read
 * through an optional description. At compile time it checks the place of each record type in
 * StoreRecordTypes.
 */
#include <gtest/gtest.h>

#include <string>

#include "vexa/records/records.h"

namespace {

using namespace vexa;

TEST(RecordKeys, Formats) {
  future::Order order;
  order.user_key = "acc01";
  order.order_id = "7";
  future::Position position;
  position.user_key = "acc01";
  position.exchange_id = "SHFE";
  position.instrument_id = "cu2601";
  position.unit_id = 12;
  future::Account account;
  account.user_key = "acc01";
  account.unit_id = -1;
  account.currency = "USD";
  future::Trade trade;
  trade.user_key = "acc01";
  trade.exchange_trade_id = "T1";
  trade.order_id = "O9";
  future::Rate rate;
  rate.user_key = "acc01";
  rate.instrument_id = "cu2601";
  security::Order stock_order;
  stock_order.user_key = "s01";
  stock_order.order_id = "88";
  security::Position stock_position;
  stock_position.user_key = "s01";
  stock_position.exchange_id = "SSE";
  stock_position.instrument_id = "600000";
  security::Account stock_account;
  stock_account.user_key = "s01";
  security::Trade stock_trade;
  stock_trade.user_key = "s01";
  stock_trade.trade_id = "t5";
  future::LoginContent login;
  login.user_key = "acc01";

  struct Case {
    std::string key;
    std::string expected;
  };
  // Key parts are joined with "|". A future position puts unit_id before exchange.instrument, and
  // a negative unit_id keeps its sign. FullTradeId joins the exchange trade id and order id, while
  // a futures trade key uses the user key and exchange trade id. A securities trade key holds only
  // trade_id.
  const Case cases[] = {
      {future::OrderBase::MakeKey("acc01", "7"), "acc01|7"},
      {order.GetKey(), "acc01|7"},
      {future::PositionBase::MakeKey("acc", 0, "SHFE.cu2201"), "acc|0|SHFE.cu2201"},
      {position.GetKey(), "acc01|12|SHFE.cu2601"},
      {future::AccountBase::MakeKey("acc01", 3, "CNY"), "acc01|3|CNY"},
      {account.GetKey(), "acc01|-1|CNY"},  // always filed under CNY
      {future::RateBase::MakeKey("acc01", "cu2601"), "acc01|cu2601"},
      {rate.GetKey(), "acc01|cu2601"},
      {trade.FullTradeId(), "T1|O9"},
      {future::TradeBase::MakeKey("acc01", "T1"), "acc01|T1"},
      {trade.GetKey(), "acc01|T1"},
      {security::Order::MakeKey("s01", "88"), "s01|88"},
      {stock_order.GetKey(), "s01|88"},
      {stock_position.GetKey(), "s01|SSE.600000"},
      {stock_account.GetKey(), "s01|CNY"},
      {stock_trade.GetKey(), "t5"},
      {login.GetKey(), "acc01"},
      {md::Session().GetKey(), "md_session"},
      {md::KlineInfo::MakeKey("SHFE.cu2601", 60000000000), "SHFE.cu2601|60000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key, c.expected);
}

TEST(RecordKeys, SymbolSplitting) {
  struct Case {
    const char* symbol;
    const char* exchange;
    const char* instrument;
  };
  // "@" is not a separator, so "MAIN@SHFE" stays whole as the exchange.
  const Case cases[] = {
      {"SHFE.cu2601", "SHFE", "cu2601"},
      {"MAIN@SHFE.cu", "MAIN@SHFE", "cu"},
      {"CZCE.SR605.x", "CZCE", "SR605.x"},  // split at the first "."
      {"cu2601", "cu2601", "cu2601"},       // no "." gives the whole text to both
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [exchange, instrument] = SplitSymbol(c.symbol);
    EXPECT_EQ(exchange, c.exchange) << c.symbol;
    EXPECT_EQ(instrument, c.instrument) << c.symbol;
  }
  // MakeSymbol joins the two parts with one ".", undoing the split of a dotted symbol.
  EXPECT_EQ(MakeSymbol("DCE", "m2605"), "DCE.m2605");
}

TEST(RecordAccessors, PositionVolumesAndSums) {
  future::Position p;
  p.volume_long_today = 3;
  p.volume_long_his = 2;
  p.volume_short_today = 1;
  p.volume_short_his = 4;
  p.float_profit_long = 1.5;
  p.float_profit_short = -0.5;
  p.margin_long = 10;
  p.margin_short = 20;
  // Long is today plus his, 3 + 2 = 5. Short is 1 + 4 = 5, and net is long minus short, 0.
  EXPECT_EQ(p.VolumeLong(), 5);
  EXPECT_EQ(p.VolumeShort(), 5);
  EXPECT_EQ(p.VolumeNet(), 0);
  // The sums are 1.5 + (-0.5) = 1.0 and 10 + 20 = 30.
  EXPECT_DOUBLE_EQ(p.FloatProfit(), 1.0);
  EXPECT_DOUBLE_EQ(p.Margin(), 30.0);
}

TEST(RecordAccessors, InstrumentWithoutDescriptionReadsDefaults) {
  md::Instrument instrument;
  // With no info attached, the accessors give empty or zero values.
  EXPECT_EQ(instrument.ExchangeID(), "");
  EXPECT_EQ(instrument.VolumeMultiple(), 0.0);
  EXPECT_TRUE(instrument.TradingTime().day.empty());
  auto info = std::make_shared<md::InstrumentInfo>();
  info->exchange_id = "SHFE";
  info->volume_multiple = 5;
  // Attaching info afterwards changes what the same accessors return, so they read it at call
  // time.
  instrument.info = info;
  EXPECT_EQ(instrument.ExchangeID(), "SHFE");
  EXPECT_EQ(instrument.VolumeMultiple(), 5.0);
}

TEST(StoreRecordTypes, StoreOrder) {
  // These run at compile time, so reordering StoreRecordTypes stops the build here. TypeAtT must
  // agree with kStoreIndex in the reverse direction.
  static_assert(kStoreIndex<md::Exchange> == 0);
  static_assert(kStoreIndex<md::Instrument> == 1);
  static_assert(kStoreIndex<md::TickInfo> == 6);
  static_assert(kStoreIndex<future::Account> == 8);
  static_assert(kStoreIndex<future::Position> == 9);
  static_assert(kStoreIndex<future::Order> == 10);
  static_assert(kStoreIndex<future::Quote> == 19);
  static_assert(kStoreIndex<security::Order> == 21);
  static_assert(kStoreIndex<future::CusCombinePosition> == 24);
  static_assert(kStoreIndex<security::Notice> == 28);
  static_assert(std::is_same_v<TypeAtT<25, StoreRecordTypes>, security::Account>);
}

}  // namespace
