/*
 * Tests tolvo::Serializer through subclasses whose DefineStruct overloads list each field with
 * AddItem or AddItemEnum. The same list drives writing a structure to JSON text and reading it
 * back after Parse. Writes keep the list's call order, print NaN as "-" and infinities as bare
 * tokens, and give whole doubles a .0. Reads follow per-type rules: some mismatches throw
 * std::invalid_argument, some only set HasError, and some leave the field unchanged or set it to
 * NaN. The generic namespace checks a single member-template DefineStruct that forwards to free
 * functions.
 */
#include "vexa/base/serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexa/base/nstring.h"
#include "vexa/records/field_mapping.h"

namespace sample {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Inner {
  int a = 0;
};

struct Sample {
  std::string text = "t";
  int count = 1;
  int64_t stamp = 2;
  double price = 3.5;
  bool flag = false;
  vexa::future::OrderStatus status = vexa::future::OrderStatus::kAlive;
  vexa::security::Direction side = vexa::security::Direction::kBuy;
  std::vector<int> items;
  Inner inner;
};

struct OnePrice {
  double last_price = 0;
};

// Name table for AddItemEnum; writing a value absent from it throws std::logic_error.
const std::map<vexa::security::Direction, const char*> kSides{
    {vexa::security::Direction::kBuy, "BUY"}, {vexa::security::Direction::kSell, "SELL"}};

class SampleSerializer : public tolvo::Serializer<SampleSerializer> {
 public:
  void DefineStruct(Inner& s) { AddItem(s.a, "a"); }
  void DefineStruct(OnePrice& s) { AddItem(s.last_price, "last_price"); }
  // The order of the AddItem calls is the order of members in the written object.
  void DefineStruct(Sample& s) {
    AddItem(s.text, "text");
    AddItem(s.count, "count");
    AddItem(s.stamp, "stamp");
    AddItem(s.price, "price");
    AddItem(s.flag, "flag");
    AddItem(s.status, "status");
    AddItemEnum(s.side, "side", kSides);
    AddItem(s.items, "items");
    AddItem(s.inner, "inner");
  }
};

// Supplies the name table for OrderStatus fields added with plain AddItem. A value missing from
// this table is written as empty text instead of throwing.
const std::map<vexa::future::OrderStatus, const char*>& DefineEnum(
    SampleSerializer*, const vexa::future::OrderStatus&) {
  return Lumak2::g_order_status;
}

// Uses a fresh serializer for each call and expects ToString to succeed.
template <typename S>
std::string Write(const S& s) {
  SampleSerializer serializer;
  serializer.WriteStruct(s);
  std::string text;
  EXPECT_TRUE(serializer.ToString(&text));
  return text;
}

TEST(SerializerWrite, DoubleTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // NaN becomes the string "-" and infinities become unquoted Infinity tokens. Whole values keep
  // .0, and negative zero keeps its sign.
  const Case cases[] = {
      {kNaN, R"({"last_price":"-"})"},        {kInf, R"({"last_price":Infinity})"},
      {-kInf, R"({"last_price":-Infinity})"}, {2, R"({"last_price":2.0})"},
      {0.0, R"({"last_price":0.0})"},         {-0.0, R"({"last_price":-0.0})"},
      {0.1, R"({"last_price":0.1})"},         {-1234.5, R"({"last_price":-1234.5})"},
      {1e21, R"({"last_price":1e21})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(OnePrice{c.value}), c.text) << c.value;
  }
}

TEST(SerializerWrite, StringEscapes) {
  struct Case {
    std::string value;
    std::string text;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001F")"},
      {"a/b 中文", R"("a/b 中文")"},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
  };
  for (const auto& c : cases) {
    Sample s;
    s.text = c.value;
    std::string text = Write(s);
    // Only the prefix up to the text member is compared, because the rest of the object is the
    // same in every case.
    std::string expected = std::string(R"({"text":)") + c.text + ",";
    EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
  }
}

TEST(SerializerWrite, WholeStructureInCallOrder) {
  Sample s;
  s.items = {1, 2};
  s.inner.a = 7;
  s.status = vexa::future::OrderStatus::kFinished;
  s.side = vexa::security::Direction::kSell;
  const char* expected =
      R"({"text":"t","count":1,"stamp":2,"price":3.5,"flag":false,"status":"FINISHED",)"
      R"("side":"SELL","items":[1,2],"inner":{"a":7}})";
  EXPECT_EQ(Write(s), expected);
  EXPECT_EQ(Write(s), expected);  // a second serializer gives the same text
}

TEST(SerializerWrite, EnumWithoutNameIsEmptyText) {
  Sample s;
  s.status = vexa::future::OrderStatus::kInvalid;
  // The defined table has no name for kInvalid, so status is written as empty text.
  EXPECT_NE(Write(s).find(R"("status":"",)"), std::string::npos);
}

TEST(SerializerWrite, ExplicitTableWithoutNameFails) {
  Sample s;
  s.side = static_cast<vexa::security::Direction>(5);
  // 5 is not in kSides, so the explicit table throws instead of writing empty text.
  EXPECT_THROW(Write(s), std::logic_error);
}

TEST(SerializerWrite, ArrayOfStructures) {
  SampleSerializer serializer;
  std::vector<std::shared_ptr<const OnePrice>> items{std::make_shared<OnePrice>(OnePrice{1}),
                                                     std::make_shared<OnePrice>(OnePrice{kNaN})};
  serializer.WriteArray(items);
  std::string text;
  serializer.ToString(&text);
  EXPECT_EQ(text, R"([{"last_price":1.0},{"last_price":"-"}])");
  // An empty vector writes an empty array, and this ToString replaces the text left by the earlier
  // write.
  serializer.WriteArray(std::vector<OnePrice>{});
  serializer.ToString(&text);
  EXPECT_EQ(text, "[]");
}

// A second WriteStruct replaces the first root instead of appending to it.
TEST(SerializerWrite, RewritingReplacesTheRoot) {
  SampleSerializer serializer;
  serializer.WriteStruct(OnePrice{1});
  serializer.WriteStruct(OnePrice{2});
  std::string text;
  serializer.ToString(&text);
  EXPECT_EQ(text, R"({"last_price":2.0})");
}

struct ReadCase {
  const char* name;
  const char* json;
  std::function<bool(const Sample&)> check;
  bool has_error;
  const char* thrown;  // exact text of std::invalid_argument, or nullptr
};

// Names each parameter in gtest output by its case name.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class SerializerRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SerializerRead, Rule) {
  const ReadCase& c = GetParam();
  SampleSerializer serializer;
  // Every case is valid JSON, so the rules under test belong to ReadStruct alone.
  ASSERT_TRUE(serializer.Parse(c.json).Ok()) << c.json;
  Sample s;
  if (c.thrown != nullptr) {
    try {
      serializer.ReadStruct(s);
      FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.thrown);
    }
  } else {
    serializer.ReadStruct(s);
    EXPECT_EQ(serializer.HasError(), c.has_error);
  }
  // Checked on both paths, so fields read before a throw must already hold what the check expects.
  EXPECT_TRUE(c.check(s));
}

// True when every field still holds its default, meaning the read changed nothing.
bool Untouched(const Sample& s) {
  Sample d;
  return s.text == d.text && s.count == d.count && s.stamp == d.stamp && s.price == d.price &&
         s.flag == d.flag && s.status == d.status && s.side == d.side && s.items.empty() &&
         s.inner.a == 0;
}

// A root that is not an object changes nothing, and a null int sets the error flag. Mismatches
// into int64, string, bool and table enums throw. Mismatches into int and defined enums only flag.
// A string into a double gives NaN. An unknown name for a defined enum is ignored without a flag.
// A nested non-object is skipped, but a non-array into a vector flags.
const ReadCase kReadCases[] = {
    {"EmptyObject", "{}", Untouched, false, nullptr},
    {"RootArray", R"([{"count":5}])", Untouched, false, nullptr},
    {"NullMember", R"({"count":null})", Untouched, true, nullptr},
    {"AllKinds",
     R"({"text":"x","count":-3,"stamp":9000000000,"price":2,"flag":true,"status":"FINISHED",)"
     R"("side":"SELL","items":[4,5],"inner":{"a":6}})",
     [](const Sample& s) {
       return s.text == "x" && s.count == -3 && s.stamp == 9000000000 && s.price == 2.0 && s.flag &&
              s.status == vexa::future::OrderStatus::kFinished &&
              s.side == vexa::security::Direction::kSell && s.items == std::vector<int>{4, 5} &&
              s.inner.a == 6;
     },
     false, nullptr},
    {"StringIntoLong", R"({"stamp":"1"})", Untouched, false, "type dismatch, expected: number"},
    {"DoubleIntoLong", R"({"stamp":1.5})", Untouched, false, "type dismatch, expected: number"},
    {"HugeUnsignedIntoLong", R"({"stamp":18446744073709551615})", Untouched, false,
     "type dismatch, expected: number"},
    {"StringIntoInt", R"({"count":"1"})", Untouched, true, nullptr},
    {"BeyondInt32IntoInt", R"({"count":4294967296})", Untouched, true, nullptr},
    {"StringIntoDouble", R"({"price":"1"})", [](const Sample& s) { return std::isnan(s.price); },
     false, nullptr},
    {"NaNTokenIntoDouble", R"({"price":NaN})", [](const Sample& s) { return std::isnan(s.price); },
     false, nullptr},
    {"InfinityTokenIntoDouble", R"({"price":-Infinity})",
     [](const Sample& s) { return s.price == -kInf; }, false, nullptr},
    {"NumberIntoString", R"({"text":1})", Untouched, false, "type dismatch, expected: string"},
    {"NumberIntoBool", R"({"flag":1})", Untouched, false, "type dismatch, expected: boolean"},
    {"UnknownNameIntoDefinedEnum", R"({"status":"alive"})", Untouched, false, nullptr},
    {"NumberIntoDefinedEnum", R"({"status":1})", Untouched, true, nullptr},
    {"UnknownNameIntoTableEnum", R"({"side":"sell"})", Untouched, false, "enum match failed"},
    {"NumberIntoTableEnum", R"({"side":1})", Untouched, false, "type dismatch, expected: string"},
    {"ErrorKeepsEarlierFields", R"({"text":"y","count":2,"stamp":"z","price":9})",
     [](const Sample& s) { return s.text == "y" && s.count == 2 && s.price == 3.5; }, false,
     "type dismatch, expected: number"},
    {"NullArrayElementStaysDefault", R"({"items":[1,null,3]})",
     [](const Sample& s) {
       return s.items == std::vector<int>{1, 0, 3};
     },
     false, nullptr},
    {"NestedNotObject", R"({"inner":5})", Untouched, false, nullptr},
    {"ArrayNotArray", R"({"items":5})", Untouched, true, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rules, SerializerRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerializerParse, SkipsByteOrderMarkAndRejectsTrailingValuesAndNul) {
  SampleSerializer serializer;
  // A leading UTF-8 byte order mark is skipped before parsing.
  EXPECT_TRUE(serializer.Parse("\xEF\xBB\xBF{\"count\":4}").Ok());
  Sample s;
  serializer.ReadStruct(s);
  EXPECT_EQ(s.count, 4);
  // A second value after the first makes the parse fail.
  EXPECT_FALSE(serializer.Parse("{} {}").Ok());
  // A string cut at a NUL would read as another string.
  EXPECT_FALSE(serializer.Parse(R"({"text":"ab\u0000cd"})").Ok());
}

// HasError reports only the latest ReadStruct: the flag set by a null count is gone after a clean
// read.
TEST(SerializerRead, ErrorFlagClearedAtNextRead) {
  SampleSerializer serializer;
  Sample s;
  serializer.Parse(R"({"count":null})");
  serializer.ReadStruct(s);
  EXPECT_TRUE(serializer.HasError());
  serializer.Parse(R"({"count":3})");
  serializer.ReadStruct(s);
  EXPECT_FALSE(serializer.HasError());
}

}  // namespace sample

namespace generic {

// A serializer whose field lists are free functions, reached through one
// member template: text members must still take their own conversions.
struct Named {
  vexa::NString code;
  std::string name;
};

// One member template forwards every structure to a free Fields overload. Because the call depends
// on the template argument, argument-dependent lookup at instantiation finds Fields even though it
// is declared later.
class GenericSerializer : public tolvo::Serializer<GenericSerializer> {
 public:
  template <typename S>
  void DefineStruct(S& s) {
    Fields(*this, s);
  }
};

void Fields(GenericSerializer& serializer, Named& s) {
  serializer.AddItem(s.code, "code");
  serializer.AddItem(s.name, "name");
}

TEST(SerializerGeneric, ShortTextWithTemplateDefineStruct) {
  GenericSerializer serializer;
  // The NString "cu" and the std::string "copper" each take their own conversion when written and
  // when read back.
  serializer.WriteStruct(Named{"cu", "copper"});
  std::string text;
  serializer.ToString(&text);
  EXPECT_EQ(text, R"({"code":"cu","name":"copper"})");

  serializer.Parse(R"({"code":"al"})");
  Named back;
  serializer.ReadStruct(back);
  EXPECT_EQ(back.code, "al");
}

}  // namespace generic
