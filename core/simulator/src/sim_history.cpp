#include "sim_history.h"

#include <cmath>

#include "vexa/base/rapidjson.h"

namespace vexa::simulator {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

void Key(Writer& w, const char* key) {
  w.Key(key);
}

void Str(Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), value.size());
}

// NaN is written as "-" like every record text; the reader takes a string
// in a number field as NaN.
void Num(Writer& w, const char* key, double value) {
  w.Key(key);
  if (std::isnan(value)) {
    w.String("-");
  } else {
    w.Double(value);
  }
}

const char* DirectionName(Direction d) {
  return d == Direction::kBuy ? "kBuy" : "kSell";
}

const char* OffsetName(Offset o) {
  switch (o) {
    case Offset::kOpen:
      return "kOpen";
    case Offset::kCloseToday:
      return "kCloseToday";
    default:
      return "kClose";
  }
}

}  // namespace

std::string TradeEntryJson(const SimTrade& t, const std::string& account_key, int seqno) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  Key(w, "trade");
  w.StartObject();
  Key(w, "seqno");
  w.Int(seqno);
  Str(w, "user_id", account_key);
  Str(w, "exchange_id", t.exchange_id);
  Str(w, "instrument_id", t.instrument_id);
  Str(w, "order_id", t.order_id);
  Str(w, "exchange_trade_id", t.trade_id);
  Key(w, "direction");
  w.String(DirectionName(t.direction));
  Key(w, "offset");
  w.String(OffsetName(t.offset));
  Key(w, "volume");
  w.Int(t.volume);
  Num(w, "price", t.price);
  Key(w, "trade_date_time");
  w.Int64(t.trade_date_time);
  Num(w, "commission", t.commission);
  w.EndObject();
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

std::string SnapshotEntryJson(
    int64_t datetime, const std::vector<std::pair<std::string, SimAccountState>>& accounts) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  Key(w, "datetime");
  w.Int64(datetime);
  Key(w, "snaps");
  w.StartObject();
  for (const auto& [key, a] : accounts) {
    w.Key(key.c_str(), key.size());
    w.StartObject();
    Key(w, "account");
    w.StartObject();
    Str(w, "user_id", key);
    Str(w, "currency", "CNY");
    Num(w, "pre_balance", a.pre_balance);
    Num(w, "deposit", a.deposit);
    Num(w, "withdraw", a.withdraw);
    Num(w, "close_profit", a.close_profit);
    Num(w, "commission", a.commission);
    Num(w, "premium", a.premium);
    Num(w, "position_profit", a.position_profit);
    Num(w, "float_profit", a.float_profit);
    Num(w, "balance", a.balance);
    Num(w, "margin", a.margin);
    Num(w, "frozen_margin", a.frozen_margin);
    Num(w, "frozen_commission", a.frozen_commission);
    Num(w, "frozen_premium", a.frozen_premium);
    Num(w, "available", a.available);
    Num(w, "risk_ratio", a.risk_ratio);
    Num(w, "option_market_value", a.market_value);
    w.EndObject();
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace vexa::simulator
