/*
 * Checks the enum-to-name tables: their entries in ascending order, the empty name EnumName gives
 * a code with no entry, and the case-sensitive reverse lookup EnumValue. It also checks
 * DefineEnum, which returns one shared copy of each table.
 */
#include "vexa/records/field_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Lumak2;
namespace fu = vexa::future;
namespace md = vexa::md;

// Flattens a table into (code, name) pairs in std::map key order. Comparing the result with a
// vector therefore checks the entries and their order at once.
template <typename E>
std::vector<std::pair<int, std::string>> Entries(const std::map<E, const char*>& table) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& [code, name] : table) out.emplace_back(static_cast<int>(code), name);
  return out;
}

using Entry = std::pair<int, std::string>;

TEST(FieldMapping, TablesInAscendingOrder) {
  EXPECT_EQ(Entries(g_ins_class), (std::vector<Entry>{{0, "CONT"},
                                                      {1, "FUTURE"},
                                                      {2, "OPTION"},
                                                      {3, "COMBINE"},
                                                      {4, "INDEX"},
                                                      {5, "SPOT"},
                                                      {6, "STOCK"},
                                                      {7, "BOND"},
                                                      {8, "FUND"}}));
  EXPECT_EQ(Entries(g_price_type),
            (std::vector<Entry>{
                {0, "INVALID"}, {1, "LIMIT"}, {2, "BEST"}, {3, "FIVELEVEL"}, {4, "ANY"}}));
  EXPECT_EQ(Entries(g_order_volume_condition),
            (std::vector<Entry>{{0, "INVALID"}, {1, "ANY"}, {2, "MIN"}, {3, "ALL"}}));
  EXPECT_EQ(
      Entries(g_order_time_condition),
      (std::vector<Entry>{
          {0, "INVALID"}, {1, "IOC"}, {2, "GFS"}, {3, "GFD"}, {4, "GTD"}, {5, "GTC"}, {6, "GFA"}}));
  // The status table has no entry for 0, and neither do the option class and exercise type tables
  // below.
  EXPECT_EQ(Entries(g_order_status), (std::vector<Entry>{{1, "ALIVE"}, {2, "FINISHED"}}));
  EXPECT_EQ(Entries(g_direction_mapping),
            (std::vector<Entry>{{0, "INVALID"}, {1, "BUY"}, {2, "SELL"}}));
  EXPECT_EQ(Entries(g_offset_mapping), (std::vector<Entry>{{0, "INVALID"},
                                                           {1, "OPEN"},
                                                           {2, "CLOSE"},
                                                           {3, "CLOSETODAY"},
                                                           {4, "CLOSEYESTERDAY"},
                                                           {5, "OPENANDCLOSE"},
                                                           {6, "CLOSEANDOPEN"}}));
  EXPECT_EQ(Entries(g_option_class_mapping), (std::vector<Entry>{{1, "CALL"}, {2, "PUT"}}));
  EXPECT_EQ(Entries(g_option_exe_class_mapping), (std::vector<Entry>{{1, "A"}, {2, "E"}}));
}

TEST(FieldMapping, CodesWithoutEntryHaveEmptyName) {
  EXPECT_STREQ(EnumName(g_order_status, fu::OrderStatus::kInvalid), "");
  // The size stays 2, so EnumName does not insert the missing key the way std::map::operator[]
  // would.
  EXPECT_EQ(g_order_status.size(), 2u);  // a lookup adds nothing
  EXPECT_STREQ(EnumName(g_option_class_mapping, md::OptionClass::kInvalid), "");
  EXPECT_STREQ(EnumName(g_option_class_mapping, static_cast<md::OptionClass>(3)), "");
  EXPECT_STREQ(EnumName(g_option_exe_class_mapping, static_cast<md::OptionExerciseType>(3)), "");
  // Unlike status, direction has an entry for kInvalid, so it gets a real name.
  EXPECT_STREQ(EnumName(g_direction_mapping, fu::Direction::kInvalid), "INVALID");
}

TEST(FieldMapping, ReverseLookup) {
  EXPECT_EQ(EnumValue(g_price_type, "ANY"), fu::PriceType::kAny);
  // The same name "ANY" gives a different code in each table, because the lookup searches only the
  // table passed.
  EXPECT_EQ(EnumValue(g_order_volume_condition, "ANY"), fu::OrderVolumeCondition::kAny);
  // Matching is exact: lower-case "any" gives nullopt, and so does the empty string below.
  EXPECT_EQ(EnumValue(g_price_type, "any"), std::nullopt);
  EXPECT_EQ(EnumValue(g_offset_mapping, "CLOSETODAY"), fu::Offset::kCloseToday);
  EXPECT_EQ(EnumValue(g_offset_mapping, ""), std::nullopt);
}

template <typename E>
void ExpectSharedCopy(const FieldMapping<E>& table) {
  // Called with a null serializer pointer and a value-initialized E. Both calls must return the
  // same object, which is distinct from the global table but equal to it in content.
  const auto& first = DefineEnum(static_cast<FieldSerializer*>(nullptr), E{});
  const auto& second = DefineEnum(static_cast<FieldSerializer*>(nullptr), E{});
  EXPECT_EQ(&first, &second);
  EXPECT_NE(static_cast<const void*>(&first), static_cast<const void*>(&table));
  // Binding the table as a const std::map reference lets it be compared with the shared copy entry
  // by entry.
  const std::map<E, const char*>& global = table;
  EXPECT_EQ(first, global);
}

// Runs the shared-copy check on each of the nine tables listed in the first test.
TEST(FieldMapping, DefineEnumGivesOneSharedCopyPerTable) {
  ExpectSharedCopy(g_ins_class);
  ExpectSharedCopy(g_price_type);
  ExpectSharedCopy(g_order_volume_condition);
  ExpectSharedCopy(g_order_time_condition);
  ExpectSharedCopy(g_order_status);
  ExpectSharedCopy(g_direction_mapping);
  ExpectSharedCopy(g_offset_mapping);
  ExpectSharedCopy(g_option_class_mapping);
  ExpectSharedCopy(g_option_exe_class_mapping);
}

}  // namespace
