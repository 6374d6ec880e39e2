// The web JSON of the futures trading records: each record's key list of
// the state document (vexa/store/future_fields.h) walked over its table.
#include "web_gui/web_trade_json.h"

#include <cmath>
#include <string>
#include <type_traits>

#include "vexa/store/future_fields.h"
#include "web_gui/json_builder.h"
#include "web_gui/web_names.h"

namespace Lumak2::web {
namespace {

namespace fu = vexa::future::fields;
using vexa::fields::ForEachKey;

// Whether a NaN number is written or left out.
enum class NanNumbers { kWrite, kLeaveOut };

// Adds one field by its type: texts, whole numbers, numbers and the codes
// by the state document's names.
struct WebItem {
  JsonBuilder& builder;
  NanNumbers nan_numbers;

  template <typename T>
  void operator()(const char* key, const T& value) {
    if constexpr (std::is_same_v<T, vexa::NString>) {
      builder.Text(key, value.view());
    } else if constexpr (std::is_same_v<T, std::string>) {
      builder.Text(key, value);
    } else if constexpr (std::is_same_v<T, vexa::future::Direction>) {
      builder.Text(key, kGuiDirection(value));
    } else if constexpr (std::is_same_v<T, vexa::future::Offset>) {
      builder.Text(key, kGuiOffset(value));
    } else if constexpr (std::is_same_v<T, vexa::future::OrderStatus>) {
      builder.Text(key, kGuiStatus(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      if (nan_numbers == NanNumbers::kWrite || !std::isnan(value)) builder.Number(key, value);
    } else {
      static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
      builder.Int(key, value);
    }
  }
};

}  // namespace

void WriteAccount(const vexa::future::Account& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  ForEachKey<fu::kAccountFields, fu::kAccountWeb>(r, WebItem{builder, NanNumbers::kWrite});
}

void WritePosition(const vexa::future::Position& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  ForEachKey<fu::kPositionFields, fu::kPositionWeb>(r, WebItem{builder, NanNumbers::kLeaveOut});
}

void WriteOrder(const vexa::future::Order& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  ForEachKey<fu::kOrderFields, fu::kOrderWeb>(r, WebItem{builder, NanNumbers::kWrite});
}

void WriteTrade(const vexa::future::Trade& r, rapidjson::Value& out, Allocator& a) {
  JsonBuilder builder(out, a);
  ForEachKey<fu::kTradeFields, fu::kTradeWeb>(r, WebItem{builder, NanNumbers::kWrite});
}

}  // namespace Lumak2::web
