#include "vexa/store/field_serializer.h"

#include <limits>
#include <map>
#include <memory>

#include "vexa/base/time.h"
#include "vexa/store/content_node.h"
#include "vexa/store/record_field_groups.h"

namespace Lumak2 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The record in the `snap` slot of a linked node, or none.
template <typename T>
std::shared_ptr<const T> SnapOf(const vexa::NodeLink<T>& link) {
  return link ? link->snap : nullptr;
}

// Price times volume times the multiplier of the instrument's snapshot; NaN
// when the position has no instrument snapshot.
double SideCost(int32_t volume, double price, const vexa::NodeLink<vexa::md::Instrument>& link) {
  auto instrument = SnapOf(link);
  if (!instrument) return kNaN;
  return static_cast<double>(volume) * price * instrument->VolumeMultiple();
}

std::string UnderlyingSymbol(const vexa::md::InstrumentInfo& info) {
  auto underlying = SnapOf(info.underlying);
  return underlying ? underlying->symbol : std::string();
}

double NanoToSeconds(int64_t epoch_nano) {
  return static_cast<double>(epoch_nano) / 1e9;
}

constexpr const char* kAskPrice[] = {"ask_price1", "ask_price2", "ask_price3", "ask_price4",
                                     "ask_price5"};
constexpr const char* kAskVolume[] = {"ask_volume1", "ask_volume2", "ask_volume3", "ask_volume4",
                                      "ask_volume5"};
constexpr const char* kBidPrice[] = {"bid_price1", "bid_price2", "bid_price3", "bid_price4",
                                     "bid_price5"};
constexpr const char* kBidVolume[] = {"bid_volume1", "bid_volume2", "bid_volume3", "bid_volume4",
                                      "bid_volume5"};

// The securities enumerations have no global table; each serialization of
// such a member uses one of these.
std::map<vexa::security::Direction, const char*> SecurityDirections() {
  return {{vexa::security::Direction::kBuy, "BUY"}, {vexa::security::Direction::kSell, "SELL"}};
}
std::map<vexa::security::PriceType, const char*> SecurityPriceTypes() {
  return {{vexa::security::PriceType::kLimit, "LIMIT"}, {vexa::security::PriceType::kAny, "ANY"}};
}
std::map<vexa::security::OrderStatus, const char*> SecurityStatuses() {
  return {{vexa::security::OrderStatus::kAlive, "ALIVE"},
          {vexa::security::OrderStatus::kFinished, "FINISHED"}};
}

// The description of an instrument record to list: the shared one when
// writing, a fresh copy that replaces it when reading.
class InfoAccess {
 public:
  InfoAccess(vexa::md::Instrument& record, bool writing) : record_(record) {
    if (!writing) copy_ = std::make_shared<vexa::md::InstrumentInfo>(record.Info());
  }
  ~InfoAccess() {
    if (copy_) record_.info = std::move(copy_);
  }
  vexa::md::InstrumentInfo& Get() {
    return copy_ ? *copy_ : const_cast<vexa::md::InstrumentInfo&>(record_.Info());
  }

 private:
  vexa::md::Instrument& record_;
  std::shared_ptr<vexa::md::InstrumentInfo> copy_;
};

bool IsOptionCode(uint8_t code) {
  return code == 1 || code == 2;
}

}  // namespace

void FieldSerializer::DefineStruct(vexa::md::Instrument& r) {
  InfoAccess access(r, IsWriting());
  vexa::md::InstrumentInfo& info = access.Get();

  std::string datetime = vexa::FormatLocalMicros(r.datetime, vexa::kLocalUtcOffsetHours);
  AddItem(datetime, "datetime");
  for (int k = 0; k < 5; ++k) {
    AddItem(r.ask_price[k], kAskPrice[k]);
    AddItem(r.ask_volume[k], kAskVolume[k]);
    AddItem(r.bid_price[k], kBidPrice[k]);
    AddItem(r.bid_volume[k], kBidVolume[k]);
  }
  AddItem(r.last_price, "last_price");
  AddItem(r.highest, "highest");
  AddItem(r.lowest, "lowest");
  AddItem(r.open, "open");
  AddItem(r.close, "close");
  AddItem(r.average, "average");
  AddItem(r.volume, "volume");
  AddItem(r.amount, "amount");
  AddItem(r.open_interest, "open_interest");
  AddItem(r.settlement, "settlement");
  AddItem(r.upper_limit, "upper_limit");
  AddItem(r.lower_limit, "lower_limit");
  AddItem(r.pre_open_interest, "pre_open_interest");
  AddItem(r.pre_settlement, "pre_settlement");
  AddItem(r.pre_close, "pre_close");
  AddItem(info.price_tick, "price_tick");
  AddItem(info.price_decs, "price_decs");
  AddItem(info.volume_multiple, "volume_multiple");
  std::string underlying_symbol = UnderlyingSymbol(info);
  AddItem(underlying_symbol, "underlying_symbol");
  AddItem(info.strike_price, "strike_price");
  AddItem(info.product_class, "ins_class");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.instrument_name, "instrument_name");
  AddItem(info.exchange_id, "exchange_id");
  AddItem(r.expired, "expired");
  double expire_datetime = NanoToSeconds(info.expire_datetime);
  AddItem(expire_datetime, "expire_datetime");
  AddItem(info.delivery_year, "delivery_year");
  AddItem(info.delivery_month, "delivery_month");
  double last_exercise_datetime = NanoToSeconds(info.last_exercise_datetime);
  AddItem(last_exercise_datetime, "last_exercise_datetime");
  if (!IsWriting() || IsOptionCode(static_cast<uint8_t>(info.option_class))) {
    AddItem(info.option_class, "option_class");
  }
  if (!IsWriting() || IsOptionCode(static_cast<uint8_t>(info.exercise_type))) {
    AddItem(info.exercise_type, "exercise_type");
  }
  AddItem(info.product_id, "product_id");
  // The text shows the margin the Quote shows: per lot at the previous
  // settlement; reading keeps the catalogue's estimate.
  if (IsWriting()) {
    double margin = r.MarginPerLot();
    AddItem(margin, "margin");
  } else {
    AddItem(info.margin, "margin");
  }
  AddItem(info.commission, "commission");
}

void FieldSerializer::DefineStruct(vexa::future::Account& r) {
  AddItem(r.currency, "currency");
  AddItem(r.pre_balance, "pre_balance");
  AddItem(r.balance, "balance");
  vexa::store::AddFutureAccountAmounts(*this, r);
  AddItem(r.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(vexa::future::Position& r) {
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.volume_long_his, "pos_long_his");
  AddItem(r.volume_long_today, "pos_long_today");
  AddItem(r.volume_short_his, "pos_short_his");
  AddItem(r.volume_short_today, "pos_short_today");
  AddItem(r.volume_long_today, "volume_long_today");
  AddItem(r.volume_long_his, "volume_long_his");
  int32_t volume_long = r.VolumeLong();
  AddItem(volume_long, "volume_long");
  AddItem(r.volume_long_frozen_today, "volume_long_frozen_today");
  AddItem(r.volume_long_frozen_his, "volume_long_frozen_his");
  int32_t volume_long_frozen = r.volume_long_frozen_his + r.volume_long_frozen_today;
  AddItem(volume_long_frozen, "volume_long_frozen");
  AddItem(r.volume_short_today, "volume_short_today");
  AddItem(r.volume_short_his, "volume_short_his");
  int32_t volume_short = r.volume_short_his + r.volume_short_today;
  AddItem(volume_short, "volume_short");
  AddItem(r.volume_short_frozen_today, "volume_short_frozen_today");
  AddItem(r.volume_short_frozen_his, "volume_short_frozen_his");
  int32_t volume_short_frozen = r.volume_short_frozen_today + r.volume_short_frozen_his;
  AddItem(volume_short_frozen, "volume_short_frozen");
  AddItem(r.open_price_long, "open_price_long");
  AddItem(r.open_price_short, "open_price_short");
  double open_cost_long = SideCost(r.VolumeLong(), r.open_price_long, r.instrument);
  AddItem(open_cost_long, "open_cost_long");
  double open_cost_short = SideCost(r.VolumeShort(), r.open_price_short, r.instrument);
  AddItem(open_cost_short, "open_cost_short");
  AddItem(r.position_price_long, "position_price_long");
  AddItem(r.position_price_short, "position_price_short");
  double position_cost_long = SideCost(r.VolumeLong(), r.position_price_long, r.instrument);
  AddItem(position_cost_long, "position_cost_long");
  double position_cost_short = SideCost(r.VolumeShort(), r.position_price_short, r.instrument);
  AddItem(position_cost_short, "position_cost_short");
  AddItem(r.float_profit_long, "float_profit_long");
  AddItem(r.float_profit_short, "float_profit_short");
  double float_profit = r.FloatProfit();
  AddItem(float_profit, "float_profit");
  AddItem(r.position_profit_long, "position_profit_long");
  AddItem(r.position_profit_short, "position_profit_short");
  double position_profit = r.PositionProfit();
  AddItem(position_profit, "position_profit");
  AddItem(r.margin_long, "margin_long");
  AddItem(r.margin_short, "margin_short");
  double margin = r.Margin();
  AddItem(margin, "margin");
  AddItem(r.market_value_long, "market_value_long");
  AddItem(r.market_value_short, "market_value_short");
  int32_t pos = r.VolumeNet();
  AddItem(pos, "pos");
  int32_t pos_long = r.VolumeLong();
  AddItem(pos_long, "pos_long");
  int32_t pos_short = r.VolumeShort();
  AddItem(pos_short, "pos_short");
  AddItem(r.last_price, "last_price");
  AddItem(r.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(vexa::future::Order& r) {
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_order_id, "exchange_order_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.direction, "direction");
  AddItem(r.offset, "offset");
  AddItem(r.volume_orign, "volume_orign");
  AddItem(r.volume_left, "volume_left");
  AddItem(r.limit_price, "limit_price");
  AddItem(r.price_type, "price_type");
  AddItem(r.volume_condition, "volume_condition");
  AddItem(r.time_condition, "time_condition");
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.last_msg, "last_msg");
  AddItem(r.status, "status");
  AddItem(r.user_id, "user_id");
  AddItem(r.trade_price, "trade_price");
  AddItem(r.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(vexa::future::Trade& r) {
  std::string trade_id = r.FullTradeId();
  AddItem(trade_id, "trade_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.direction, "direction");
  AddItem(r.offset, "offset");
  AddItem(r.price, "price");
  AddItem(r.volume, "volume");
  AddItem(r.trade_date_time, "trade_date_time");
  AddItem(r.user_id, "user_id");
  AddItem(r.commission, "commission");
}

void FieldSerializer::DefineStruct(vexa::security::Account& r) {
  AddItem(r.user_id, "user_id");
  std::string currency = "CNY";
  AddItem(currency, "currency");
  vexa::store::AddSecurityAccountAmounts(*this, r);
}

void FieldSerializer::DefineStruct(vexa::security::Position& r) {
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.create_date, "create_date");
  vexa::store::AddSecurityPositionDay(*this, r);
  AddItem(r.cost, "cost");
  AddItem(r.market_value, "market_value");
  vexa::store::AddSecurityPositionProfits(*this, r);
  AddItem(r.profit_total, "profit_total");
  AddItem(r.profit_rate_total, "profit_rate_total");
}

void FieldSerializer::DefineStruct(vexa::security::Order& r) {
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.volume_orign, "volume_orign");
  AddItem(r.volume_left, "volume_left");
  AddItem(r.limit_price, "limit_price");
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.status_msg, "status_msg");
  AddItemEnum(r.direction, "direction", SecurityDirections());
  AddItemEnum(r.price_type, "price_type", SecurityPriceTypes());
  AddItemEnum(r.status, "status", SecurityStatuses());
}

void FieldSerializer::DefineStruct(vexa::security::Trade& r) {
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.trade_id, "trade_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddItem(r.price, "price");
  AddItem(r.volume, "volume");
  AddItem(r.fee, "fee");
  AddItemEnum(r.direction, "direction", SecurityDirections());
  AddItem(r.trade_date_time, "trade_date_time");
}

void InstrumentSerializer::DefineStruct(vexa::md::Instrument& r) {
  InfoAccess access(r, IsWriting());
  vexa::md::InstrumentInfo& info = access.Get();

  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.instrument_name, "instrument_name");
  AddItem(info.exchange_id, "exchange_id");
  AddItem(info.product_id, "product_id");
  AddItem(info.price_tick, "price_tick");
  AddItem(info.volume_multiple, "volume_multiple");
  std::string underlying_symbol = UnderlyingSymbol(info);
  AddItem(underlying_symbol, "underlying_symbol");
  AddItem(info.strike_price, "strike_price");
  AddItem(r.expired, "expired");
  double expire_datetime = NanoToSeconds(info.expire_datetime);
  AddItem(expire_datetime, "expire_datetime");
  AddItem(info.delivery_year, "delivery_year");
  AddItem(info.delivery_month, "delivery_month");
  double last_exercise_datetime = NanoToSeconds(info.last_exercise_datetime);
  AddItem(last_exercise_datetime, "last_exercise_datetime");
  AddItem(r.upper_limit, "upper_limit");
  AddItem(r.lower_limit, "lower_limit");
  AddItem(r.pre_settlement, "pre_settlement");
  AddItem(r.pre_open_interest, "pre_open_interest");
  AddItem(r.pre_close, "pre_close");
}

}  // namespace Lumak2
