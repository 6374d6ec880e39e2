// The web console's JSON document.
#include "web_gui/web_console_data.h"

#include "vexa/store/future_fields.h"
#include "web_gui/json_builder.h"
#include "web_gui/row_log.h"
#include "web_gui/web_names.h"
#include "web_gui/web_record_json.h"

namespace Lumak2::web {
namespace {

using Allocator = rapidjson::Document::AllocatorType;

namespace fu = vexa::store::future_fields;

// The record of a row, or an empty one.
template <typename R>
const R& RecordOf(const std::shared_ptr<const R>& record) {
  // One empty record per type lives for the whole program, so the returned reference never
  // dangles. R must be default-constructible.
  static const R empty;
  return record ? *record : empty;
}

void WriteRow(const WebConsoleOrder& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  builder.Text("account_name", r.account_name);
  // A row with no order writes the empty record's values for the same columns.
  AddFields<fu::kOrderFields, fu::kOrderConsole>(builder, RecordOf(r.order), kConsoleCodeNames);
  builder.Int("price_decs", r.price_decs);
}

void WriteRow(const WebConsoleTrade& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  builder.Text("account_name", r.account_name);
  AddFields<fu::kTradeFields, fu::kTradeConsole>(builder, RecordOf(r.trade), kConsoleCodeNames);
  builder.Int("price_decs", r.price_decs);
}

// A position row is written wholly from its own fields. It has no linked record.
void WriteRow(const WebConsolePosition& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder(out, a)
      .Text("account_name", r.account_name)
      .Text("instrument_id", r.instrument_id)
      .Text("exchange_id", r.exchange_id)
      .Int("volume_long", r.volume_long)
      .Int("volume_short", r.volume_short)
      .Number("profit_long", r.profit_long)
      .Number("profit_short", r.profit_short)
      .Int("price_decs", r.price_decs);
}

template <typename Row>
void AddRowsUnlessEmpty(JsonBuilder& builder, std::string_view name,
                        const std::map<std::string, Row>& rows) {
  // An empty map leaves the member out instead of writing an empty object.
  if (rows.empty()) return;
  rapidjson::Value object(rapidjson::kObjectType);
  JsonBuilder members(object, builder.Allocator());
  for (const auto& [key, row] : rows) {
    rapidjson::Value value(rapidjson::kObjectType);
    WriteRow(row, value, builder.Allocator());
    // Rows are added in the map's key order, each under its own key.
    members.Add(key, std::move(value));
  }
  builder.Add(name, std::move(object));
}

}  // namespace

std::string ConsoleRowText(const WebConsoleOrder& row) {
  // Writes the text that the row logs store and send to each session.
  return RowTextOf(row, WriteRow);
}

std::string ConsoleRowText(const WebConsoleTrade& row) {
  return RowTextOf(row, WriteRow);
}

void WriteConsoleDocument(const WebConsoleData& data, rapidjson::Document& document) {
  // SetObject drops anything the document held before.
  document.SetObject();
  auto& a = document.GetAllocator();
  const WebConsoleStrategy& s = data.strategy;
  rapidjson::Value strategy(rapidjson::kObjectType);
  JsonBuilder(strategy, a)
      .Text("status", kStrategyStatus(s.status))
      .Number("total_profit", s.total_profit)
      .Int("order_count", s.order_count)
      .Int("trade_count", s.trade_count)
      .Int("order_volume_all", s.order_volume_all)
      .Int("order_volume_cancel", s.order_volume_cancel)
      .Int("order_volume_error", s.order_volume_error)
      .Int("trade_volume", s.trade_volume)
      .Int("position_volume_long", s.position_volume_long)
      .Int("position_volume_short", s.position_volume_short)
      .Int("last_order_datetime", s.last_order_datetime)
      .Int("last_wait_update_datetime", s.last_wait_update_datetime)
      .Int("order_ins_count", s.order_ins_count);
  JsonBuilder builder(document, a);
  builder.Add("strategy", std::move(strategy));
  // Orders and trades are not written here. They reach a session through the row logs.
  AddRowsUnlessEmpty(builder, "positions", data.positions);
}

}  // namespace Lumak2::web
