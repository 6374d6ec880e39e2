// Writing a record's fields into a web document: a key list of the record's
// field table (vexa/store/future_fields.h) walked into a JSON object, each
// value by its type. The two documents name the codes each their own way.
#pragma once

#include <cmath>
#include <string>
#include <type_traits>

#include "vexa/base/nstring.h"
#include "vexa/records/enums.h"
#include "vexa/store/record_fields.h"
#include "web_gui/json_builder.h"
#include "web_gui/web_names.h"

namespace Lumak2::web {

// How a document names the codes of the futures records.
struct CodeNames {
  NameTable direction;
  NameTable offset;
  NameTable status;
};

inline constexpr CodeNames kGuiCodeNames{kGuiDirection, kGuiOffset, kGuiStatus};
inline constexpr CodeNames kConsoleCodeNames{kConsoleDirection, kConsoleOffset, kConsoleStatus};

// Whether a NaN number is written or left out.
enum class NanNumbers { kWrite, kLeaveOut };

// Adds one field by its type: texts, whole numbers, numbers and named codes.
class WebFieldWriter {
 public:
  WebFieldWriter(JsonBuilder& builder, const CodeNames& names, NanNumbers nan_numbers)
      : builder_(builder), names_(names), nan_numbers_(nan_numbers) {}

  template <typename T>
  void operator()(const char* key, const T& value) {
    if constexpr (std::is_same_v<T, vexa::NString>) {
      builder_.Text(key, value.view());
    } else if constexpr (std::is_same_v<T, std::string>) {
      builder_.Text(key, value);
    } else if constexpr (std::is_same_v<T, vexa::future::Direction>) {
      builder_.Text(key, names_.direction(value));
    } else if constexpr (std::is_same_v<T, vexa::future::Offset>) {
      builder_.Text(key, names_.offset(value));
    } else if constexpr (std::is_same_v<T, vexa::future::OrderStatus>) {
      builder_.Text(key, names_.status(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      if (nan_numbers_ == NanNumbers::kWrite || !std::isnan(value)) builder_.Number(key, value);
    } else {
      static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
      builder_.Int(key, value);
    }
  }

 private:
  JsonBuilder& builder_;
  const CodeNames& names_;
  NanNumbers nan_numbers_;
};

// Adds the fields of `Keys` of record `r` to `builder`, in key order.
template <const auto& Table, const auto& Keys, typename R>
void AddFields(JsonBuilder& builder, const R& r, const CodeNames& names,
               NanNumbers nan_numbers = NanNumbers::kWrite) {
  vexa::store::fields::ForEachKey<Table, Keys>(r, WebFieldWriter(builder, names, nan_numbers));
}

}  // namespace Lumak2::web
