/*
 * Checks Lumak2::MergeDiff, which compares an old and a new parsed JSON document and fills a third
 * with only the leaves to send, and Lumak2::GetPath, which lists pointers to a document's leaves.
 * Each case parses both texts with NaN and Infinity allowed, diffs them, writes the diff with
 * tolvo::WriteText and compares it with the expected text. The cases expect that removed members,
 * values that became null and empty containers are not sent, that unchanged array places are
 * filled with null, and that doubles closer than a small tolerance count as equal. They also
 * expect NaN and infinities to travel as "-".
 */
#include "common/json_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa/base/serializer.h"

namespace {

// A null text leaves the document a null value, which the cases use for a first push;
// kParseNanAndInfFlag lets them write NaN, Infinity and -Infinity, which plain JSON refuses.
rapidjson::Document Parse(const char* text) {
  rapidjson::Document doc;
  if (text != nullptr) doc.Parse<rapidjson::kParseNanAndInfFlag>(text);
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

// The diff as text; "null" when there is nothing to send.
std::string Diff(const char* old_text, const char* new_text) {
  rapidjson::Document old_doc = Parse(old_text);
  rapidjson::Document new_doc = Parse(new_text);
  rapidjson::Document diff;
  Lumak2::MergeDiff(old_doc, new_doc, diff);
  return tolvo::WriteText(diff);
}

// One table row: the old text (nullptr for a null document), the new text and the expected diff
// text, with name used as the test's name.
struct DiffCase {
  const char* name;
  const char* old_doc;  // nullptr: a fresh null document
  const char* new_doc;
  const char* diff;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const DiffCase& c, std::ostream* os) {
  *os << c.name;
}

class MergeDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(MergeDiffTest, Diff) {
  const DiffCase& c = GetParam();
  EXPECT_EQ(Diff(c.old_doc, c.new_doc), c.diff);
}

// LastArrayElementChanged shows array diffs keeping the length: [1,2,3] to [1,2,4] gives
// [null,null,4]. DoubleBelowTolerance moves by 5e-7 and sends nothing, while DoubleAboveTolerance
// moves by 2e-6 and is sent. HugeUnsignedNeverSent expects a uint64 beyond the int64 range to be
// left out even on a first push.
const DiffCase kCases[] = {
    {"FirstPushCopiesEveryLeaf", nullptr,
     R"({"a":1,"b":{"c":"x","d":null,"e":{},"f":[]},"g":[true,2.5]})",
     R"({"a":1,"b":{"c":"x"},"g":[true,2.5]})"},
    {"EqualDocuments", R"({"a":1,"b":[1,2],"c":"x"})", R"({"a":1,"b":[1,2],"c":"x"})", "null"},
    {"RemovedMemberNotSent", R"({"a":1,"b":2})", R"({"a":1})", "null"},
    {"MemberBecameEmptyObject", R"({"a":{"b":1}})", R"({"a":{}})", "null"},
    {"LastArrayElementChanged", R"({"a":[1,2,3]})", R"({"a":[1,2,4]})", R"({"a":[null,null,4]})"},
    {"DoubleBelowTolerance", R"({"a":1.0})", R"({"a":1.0000005})", "null"},
    {"DoubleAboveTolerance", R"({"a":1.0})", R"({"a":1.000002})", R"({"a":1.000002})"},
    {"DoubleBecameNaN", R"({"a":1.0})", R"({"a":NaN})", R"({"a":"-"})"},
    {"NaNStaysNaN", R"({"a":NaN})", R"({"a":NaN})", "null"},
    {"NaNBecameNumber", R"({"a":NaN})", R"({"a":2.0})", R"({"a":2.0})"},
    {"InfinityUnchanged", R"({"a":Infinity,"b":-Infinity})", R"({"a":Infinity,"b":-Infinity})",
     "null"},
    {"InfinityChangedSign", R"({"a":Infinity})", R"({"a":-Infinity})", R"({"a":"-"})"},
    {"FirstInfinityTravelsAsDash", nullptr, R"({"a":-Infinity})", R"({"a":"-"})"},
    {"IntegerBecameEqualDouble", R"({"a":5})", R"({"a":5.0})", "null"},
    {"DoubleBecameInteger", R"({"a":0.0})", R"({"a":0})", R"({"a":0})"},
    {"Int64Changed", R"({"a":9000000000})", R"({"a":9000000001})", R"({"a":9000000001})"},
    {"Int64Unchanged", R"({"a":9000000000})", R"({"a":9000000000})", "null"},
    {"StringBecameNumber", R"({"a":"1"})", R"({"a":1})", R"({"a":1})"},
    {"NumberBecameString", R"({"a":1})", R"({"a":"1"})", R"({"a":"1"})"},
    {"NullBecameFalse", R"({"a":null})", R"({"a":false})", R"({"a":false})"},
    {"BoolUnchanged", R"({"a":true})", R"({"a":true})", "null"},
    {"ValueBecameNull", R"({"a":1})", R"({"a":null})", "null"},
    {"HugeUnsignedNeverSent", nullptr, R"({"a":18446744073709551615})", "null"},
    {"NameZeroIsNotIndexZero", R"({"a":[7]})", R"({"a":{"0":7}})", R"({"a":{"0":7}})"},
    {"OldArrayShorter", R"({"a":[1]})", R"({"a":[1,2]})", R"({"a":[null,2]})"},
    {"MembersInNewOrder", R"({"x":1,"y":1})", R"({"y":2,"x":2})", R"({"y":2,"x":2})"},
    {"ObjectInsideArray", R"({"rows":[{"v":1},{"v":1}]})", R"({"rows":[{"v":1},{"v":2}]})",
     R"({"rows":[null,{"v":2}]})"},
    {"RootIsLeaf", R"(1)", R"(2)", "2"},
};

// The case name becomes the test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MergeDiffTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected paths come depth first in member order with index tokens for array places. The
// empty array "e" and empty object "f" give no path, while the null "g" gives one.
TEST(GetPath, LeavesInDocumentOrder) {
  rapidjson::Document doc = Parse(R"({"a":{"b":1,"c":[2,{"d":3}]},"e":[],"f":{},"g":null})");
  std::vector<rapidjson::Pointer> paths;
  Lumak2::GetPath(doc, rapidjson::Pointer(), paths);
  std::vector<std::string> texts;
  for (const auto& p : paths) {
    rapidjson::StringBuffer buffer;
    p.Stringify(buffer);
    texts.emplace_back(buffer.GetString());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"/a/b", "/a/c/0", "/a/c/1/d", "/g"}));
}

}  // namespace
