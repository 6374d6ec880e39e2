// The web JSON of the futures trading records.
#include "web_gui/web_trade_json.h"

#include <limits>

#include "web_gui/json_builder.h"
#include "web_gui/web_names.h"

namespace Lumak2::web {
namespace {

// The multiplier of the position's instrument, NaN when it is unknown.
double Multiplier(const vexa::future::Position& position) {
  if (!position.instrument) return std::numeric_limits<double>::quiet_NaN();
  const auto instrument = position.instrument->snap;
  return instrument ? instrument->VolumeMultiple() : std::numeric_limits<double>::quiet_NaN();
}

double Cost(int32_t volume, double price, double multiplier) {
  return static_cast<double>(volume) * price * multiplier;
}

}  // namespace

void WriteAccount(const vexa::future::Account& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder(out, a)
      .Text("currency", r.currency.view())
      .Number("pre_balance", r.pre_balance)
      .Number("balance", r.balance)
      .Number("client_equity", r.client_equity)
      .Number("available", r.available)
      .Number("float_profit", r.float_profit)
      .Number("position_profit", r.position_profit)
      .Number("close_profit", r.close_profit)
      .Number("frozen_margin", r.frozen_margin)
      .Number("margin", r.margin)
      .Number("frozen_commission", r.frozen_commission)
      .Number("commission", r.commission)
      .Number("frozen_premium", r.frozen_premium)
      .Number("premium", r.premium)
      .Number("deposit", r.deposit)
      .Number("withdraw", r.withdraw)
      .Number("risk_ratio", r.risk_ratio);
}

void WritePosition(const vexa::future::Position& r, rapidjson::Value& out, Allocator& a) {
  const double multiplier = Multiplier(r);
  const int32_t long_volume = r.VolumeLong();
  const int32_t short_volume = r.VolumeShort();
  JsonBuilder(out, a)
      .Text("exchange_id", r.exchange_id.view())
      .Text("instrument_id", r.instrument_id.view())
      .Int("pos_long_his", r.volume_long_his)
      .Int("pos_long_today", r.volume_long_today)
      .Int("pos_short_his", r.volume_short_his)
      .Int("pos_short_today", r.volume_short_today)
      .NumberUnlessNan("open_price_long", r.open_price_long)
      .NumberUnlessNan("open_price_short", r.open_price_short)
      .NumberUnlessNan("open_cost_long", Cost(long_volume, r.open_price_long, multiplier))
      .NumberUnlessNan("open_cost_short", Cost(short_volume, r.open_price_short, multiplier))
      .NumberUnlessNan("position_price_long", r.position_price_long)
      .NumberUnlessNan("position_price_short", r.position_price_short)
      .NumberUnlessNan("position_cost_long", Cost(long_volume, r.position_price_long, multiplier))
      .NumberUnlessNan("position_cost_short",
                       Cost(short_volume, r.position_price_short, multiplier))
      .NumberUnlessNan("float_profit_long", r.float_profit_long)
      .NumberUnlessNan("float_profit_short", r.float_profit_short)
      .NumberUnlessNan("float_profit", r.FloatProfit())
      .NumberUnlessNan("position_profit_long", r.position_profit_long)
      .NumberUnlessNan("position_profit_short", r.position_profit_short)
      .NumberUnlessNan("position_profit", r.PositionProfit())
      .Int("pos_long", long_volume)
      .Int("pos_short", short_volume)
      .NumberUnlessNan("close_profit", r.CloseProfit());
}

void WriteOrder(const vexa::future::Order& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder(out, a)
      .Text("order_id", r.order_id)
      .Text("exchange_order_id", r.exchange_order_id)
      .Text("exchange_id", r.exchange_id.view())
      .Text("instrument_id", r.instrument_id.view())
      .Int("volume_orign", r.volume_orign)
      .Int("volume_left", r.volume_left)
      .Number("limit_price", r.limit_price)
      .Int("insert_date_time", r.insert_date_time)
      .Text("last_msg", r.last_msg)
      .Text("direction", kGuiDirection(r.direction))
      .Text("offset", kGuiOffset(r.offset))
      .Text("status", kGuiStatus(r.status));
}

void WriteTrade(const vexa::future::Trade& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder(out, a)
      .Text("order_id", r.order_id)
      .Text("trade_id", r.exchange_trade_id)
      .Text("exchange_trade_id", r.exchange_trade_id)
      .Text("exchange_id", r.exchange_id.view())
      .Text("instrument_id", r.instrument_id.view())
      .Number("price", r.price)
      .Int("volume", r.volume)
      .Number("commission", r.commission)
      .Int("trade_date_time", r.trade_date_time)
      .Text("direction", kGuiDirection(r.direction))
      .Text("offset", kGuiOffset(r.offset));
}

}  // namespace Lumak2::web
