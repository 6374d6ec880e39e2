/*
 * Renders one trade as compact JSON text through the rapidjson-based writer, nesting its fields
 * under a single "trade" key and spelling enum values as names.
 */
#include <string>

#include "vexa/base/serializer.h"
#include "vexa/history/account_his_service.h"

namespace vexa::history {
namespace {

const char* DirectionName(future::Direction d) {
  // Every direction other than kBuy is written as kSell.
  return d == future::Direction::kBuy ? "kBuy" : "kSell";
}

const char* OffsetName(future::Offset o) {
  switch (o) {
    case future::Offset::kOpen:
      return "kOpen";
    case future::Offset::kCloseToday:
      return "kCloseToday";
    // Any offset other than kOpen and kCloseToday is written as kClose.
    default:
      return "kClose";
  }
}

// Writes the value with its explicit length, so a view need not end in a null character.
void Text(tolvo::TextWriter& w, const char* key, std::string_view value) {
  w.Key(key);
  w.String(value.data(), value.size());
}

}  // namespace

std::string TradeEntryText(const future::Trade& t, int seqno) {
  rapidjson::StringBuffer buffer;
  tolvo::TextWriter w(buffer);
  w.StartObject();
  w.Key("trade");
  w.StartObject();
  w.Key("seqno");
  w.Int(seqno);
  Text(w, "user_id", t.user_id.view());
  Text(w, "exchange_id", t.exchange_id.view());
  Text(w, "instrument_id", t.instrument_id.view());
  Text(w, "order_id", t.order_id);
  Text(w, "exchange_trade_id", t.exchange_trade_id);
  Text(w, "direction", DirectionName(t.direction));
  Text(w, "offset", OffsetName(t.offset));
  w.Key("volume");
  w.Int(t.volume);
  w.Key("price");
  w.Double(t.price);
  w.Key("trade_date_time");
  w.Int64(t.trade_date_time);
  w.Key("commission");
  w.Double(t.commission);
  w.EndObject();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace vexa::history
