// The web JSON of the futures trading records: each record's key list of
// the state document (vexa/store/future_fields.h) walked over its table.
#include "web_gui/web_trade_json.h"

#include "vexa/store/future_fields.h"
#include "web_gui/json_builder.h"
#include "web_gui/web_record_json.h"

namespace Lumak2::web {
namespace fu = vexa::store::future_fields;

void WriteAccount(const vexa::future::Account& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  AddFields<fu::kAccountFields, fu::kAccountWeb>(builder, r, kGuiCodeNames);
}

void WritePosition(const vexa::future::Position& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  AddFields<fu::kPositionFields, fu::kPositionWeb>(builder, r, kGuiCodeNames,
                                                   NanNumbers::kLeaveOut);
}

void WriteOrder(const vexa::future::Order& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  AddFields<fu::kOrderFields, fu::kOrderWeb>(builder, r, kGuiCodeNames);
}

void WriteTrade(const vexa::future::Trade& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  AddFields<fu::kTradeFields, fu::kTradeWeb>(builder, r, kGuiCodeNames);
}

}  // namespace Lumak2::web
