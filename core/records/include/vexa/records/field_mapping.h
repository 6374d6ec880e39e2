// Upper-case names of the records' enumeration codes. The nine tables are
// built at load and never changed; a code without an entry has no name and is
// shown as the empty string.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "vexa/records/enums.h"

namespace Lumak2 {

template <typename E>
class FieldMapping : public std::map<E, const char*> {
 public:
  FieldMapping(std::initializer_list<std::pair<const E, const char*>> entries)
      : std::map<E, const char*>(entries) {}
};

// The name of `code`, or "" when the table has no entry for it.
template <typename E>
const char* EnumName(const std::map<E, const char*>& table, E code) {
  auto it = table.find(code);
  return it == table.end() ? "" : it->second;
}

// The first code, in ascending order, whose name is `name` (exact bytes).
template <typename E>
std::optional<E> EnumValue(const std::map<E, const char*>& table, std::string_view name) {
  for (const auto& [code, text] : table) {
    if (name == text) return code;
  }
  return std::nullopt;
}

extern const FieldMapping<vexa::md::ProductClass> g_ins_class;
extern const FieldMapping<vexa::future::PriceType> g_price_type;
extern const FieldMapping<vexa::future::OrderVolumeCondition> g_order_volume_condition;
extern const FieldMapping<vexa::future::OrderTimeCondition> g_order_time_condition;
extern const FieldMapping<vexa::future::OrderStatus> g_order_status;
extern const FieldMapping<vexa::future::Direction> g_direction_mapping;
extern const FieldMapping<vexa::future::Offset> g_offset_mapping;
extern const FieldMapping<vexa::md::OptionClass> g_option_class_mapping;
extern const FieldMapping<vexa::md::OptionExerciseType> g_option_exe_class_mapping;

// The name tables of the record serializer, one per enumeration: a copy of
// the matching global table, made at the first call and shared afterwards.
// The arguments only select the overload.
class FieldSerializer;
const std::map<vexa::future::Direction, const char*>& DefineEnum(FieldSerializer*,
                                                                 const vexa::future::Direction&);
const std::map<vexa::future::Offset, const char*>& DefineEnum(FieldSerializer*,
                                                              const vexa::future::Offset&);
const std::map<vexa::md::ProductClass, const char*>& DefineEnum(FieldSerializer*,
                                                                const vexa::md::ProductClass&);
const std::map<vexa::md::OptionClass, const char*>& DefineEnum(FieldSerializer*,
                                                               const vexa::md::OptionClass&);
const std::map<vexa::md::OptionExerciseType, const char*>& DefineEnum(
    FieldSerializer*, const vexa::md::OptionExerciseType&);
const std::map<vexa::future::PriceType, const char*>& DefineEnum(FieldSerializer*,
                                                                 const vexa::future::PriceType&);
const std::map<vexa::future::OrderVolumeCondition, const char*>& DefineEnum(
    FieldSerializer*, const vexa::future::OrderVolumeCondition&);
const std::map<vexa::future::OrderTimeCondition, const char*>& DefineEnum(
    FieldSerializer*, const vexa::future::OrderTimeCondition&);
const std::map<vexa::future::OrderStatus, const char*>& DefineEnum(
    FieldSerializer*, const vexa::future::OrderStatus&);

}  // namespace Lumak2
