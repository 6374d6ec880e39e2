/*
 * Gives names to record enums. Namespace-level tables pair each enum value with a text name, and
 * one DefineEnum overload per enum type hands its table to a FieldSerializer. The overload is
 * chosen only by the type of the second argument, and it returns a map built from the table the
 * first time it is called, kept as a function-local static. Tables and overloads correspond one to
 * one: nine of each.
 */
#include "vexa/records/field_mapping.h"

namespace Lumak2 {

namespace md = vexa::md;
namespace fu = vexa::future;

const FieldMapping<md::ProductClass> g_ins_class{
    {md::ProductClass::kCont, "CONT"},     {md::ProductClass::kFuture, "FUTURE"},
    {md::ProductClass::kOption, "OPTION"}, {md::ProductClass::kCombine, "COMBINE"},
    {md::ProductClass::kIndex, "INDEX"},   {md::ProductClass::kSpot, "SPOT"},
    {md::ProductClass::kStock, "STOCK"},   {md::ProductClass::kBond, "BOND"},
    {md::ProductClass::kFund, "FUND"},
};

const FieldMapping<fu::PriceType> g_price_type{
    {fu::PriceType::kInvalid, "INVALID"}, {fu::PriceType::kLimit, "LIMIT"},
    {fu::PriceType::kBest, "BEST"},       {fu::PriceType::kFiveLevel, "FIVELEVEL"},
    {fu::PriceType::kAny, "ANY"},
};

const FieldMapping<fu::OrderVolumeCondition> g_order_volume_condition{
    {fu::OrderVolumeCondition::kInvalid, "INVALID"},
    {fu::OrderVolumeCondition::kAny, "ANY"},
    {fu::OrderVolumeCondition::kMin, "MIN"},
    {fu::OrderVolumeCondition::kAll, "ALL"},
};

const FieldMapping<fu::OrderTimeCondition> g_order_time_condition{
    {fu::OrderTimeCondition::kInvalid, "INVALID"}, {fu::OrderTimeCondition::kIoc, "IOC"},
    {fu::OrderTimeCondition::kGfs, "GFS"},         {fu::OrderTimeCondition::kGfd, "GFD"},
    {fu::OrderTimeCondition::kGtd, "GTD"},         {fu::OrderTimeCondition::kGtc, "GTC"},
    {fu::OrderTimeCondition::kGfa, "GFA"},
};

// Only the two statuses that PlaceRequest and FinishRefused set have names.
const FieldMapping<fu::OrderStatus> g_order_status{
    {fu::OrderStatus::kAlive, "ALIVE"},
    {fu::OrderStatus::kFinished, "FINISHED"},
};

const FieldMapping<fu::Direction> g_direction_mapping{
    {fu::Direction::kInvalid, "INVALID"},
    {fu::Direction::kBuy, "BUY"},
    {fu::Direction::kSell, "SELL"},
};

const FieldMapping<fu::Offset> g_offset_mapping{
    {fu::Offset::kInvalid, "INVALID"},
    {fu::Offset::kOpen, "OPEN"},
    {fu::Offset::kClose, "CLOSE"},
    {fu::Offset::kCloseToday, "CLOSETODAY"},
    {fu::Offset::kCloseYesterday, "CLOSEYESTERDAY"},
    {fu::Offset::kOpenAndClose, "OPENANDCLOSE"},
    {fu::Offset::kCloseAndOpen, "CLOSEANDOPEN"},
};

// OptionClass::kInvalid, the default of InstrumentInfo::option_class, has no entry here, and
// neither does OptionExerciseType::kInvalid in the next table.
const FieldMapping<md::OptionClass> g_option_class_mapping{
    {md::OptionClass::kCall, "CALL"},
    {md::OptionClass::kPut, "PUT"},
};

// Exercise types are named by single letters, not words.
const FieldMapping<md::OptionExerciseType> g_option_exe_class_mapping{
    {md::OptionExerciseType::kAmerican, "A"},
    {md::OptionExerciseType::kEuropean, "E"},
};

namespace {
// Each enum type instantiates its own function, so there is one static map per type. It is built
// from the table on the first call and returned by reference for as long as the program runs.
template <typename E>
const std::map<E, const char*>& CopyOnce(const FieldMapping<E>& table) {
  static const std::map<E, const char*> copy(table);
  return copy;
}
}  // namespace

// The serializer pointer and the value are never read, and the value's type exists only to select
// this overload.
#define LUMAK2_DEFINE_ENUM(Type, table)                                          \
  const std::map<Type, const char*>& DefineEnum(FieldSerializer*, const Type&) { \
    return CopyOnce(table);                                                      \
  }

LUMAK2_DEFINE_ENUM(fu::Direction, g_direction_mapping)
LUMAK2_DEFINE_ENUM(fu::Offset, g_offset_mapping)
LUMAK2_DEFINE_ENUM(md::ProductClass, g_ins_class)
LUMAK2_DEFINE_ENUM(md::OptionClass, g_option_class_mapping)
LUMAK2_DEFINE_ENUM(md::OptionExerciseType, g_option_exe_class_mapping)
LUMAK2_DEFINE_ENUM(fu::PriceType, g_price_type)
LUMAK2_DEFINE_ENUM(fu::OrderVolumeCondition, g_order_volume_condition)
LUMAK2_DEFINE_ENUM(fu::OrderTimeCondition, g_order_time_condition)
LUMAK2_DEFINE_ENUM(fu::OrderStatus, g_order_status)

#undef LUMAK2_DEFINE_ENUM

}  // namespace Lumak2
