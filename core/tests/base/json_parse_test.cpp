/*
 * Tests ParseJson, which fills a rapidjson document and reports three kinds of failure separately:
 * nesting deeper than kMaxJsonDepth, a NUL inside any string or key, and ordinary syntax errors
 * with their offset. On a depth or NUL refusal the document is left null. JsonErrorText turns a
 * result into a message.
 */
#include "vexa/base/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps `leaf` in `depth` copies of open and close, so depth 2 with [ and ] gives [[1]].
std::string Nested(size_t depth, const std::string& open, const std::string& leaf,
                   const std::string& close) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += leaf;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

struct DepthCase {
  const char* name;
  size_t depth;
  bool ok;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, NestingBeyondTheLimitIsRefusedAsTooDeep) {
  const DepthCase& c = GetParam();
  // Arrays and objects both count toward the depth limit.
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    rapidjson::Document doc;
    const vexa::JsonParseResult result = vexa::ParseJson(doc, Nested(c.depth, open, "1", close));
    EXPECT_EQ(result.Ok(), c.ok) << open;
    EXPECT_EQ(result.too_deep, !c.ok) << open;
    if (c.ok) {
      EXPECT_FALSE(doc.IsNull());
    } else {
      EXPECT_TRUE(doc.IsNull());
      EXPECT_NE(vexa::JsonErrorText(result).find("嵌套超过 256 层"), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, JsonDepth,
                         ::testing::Values(DepthCase{"AtTheLimit", vexa::kMaxJsonDepth, true},
                                           DepthCase{"OneBeyond", vexa::kMaxJsonDepth + 1, false},
                                           DepthCase{"Million", 1'000'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonParse, UnclosedDeepTextAndOrdinaryErrorsAreReported) {
  rapidjson::Document doc;
  // A million unclosed brackets is reported as too deep, not as an ordinary unterminated text.
  EXPECT_TRUE(vexa::ParseJson(doc, std::string(1'000'000, '[')).too_deep);

  const vexa::JsonParseResult broken = vexa::ParseJson(doc, "{\"a\":");
  EXPECT_FALSE(broken.Ok());
  EXPECT_FALSE(broken.too_deep);
  // An ordinary error's text begins with the offset where parsing stopped, which is 5 here: the
  // end of the five-byte input.
  EXPECT_EQ(vexa::JsonErrorText(broken).rfind("偏移 5, ", 0), 0u);
}

// A NUL inside a string or key would cut the C string it reaches: refused
// wherever it stands; other escapes and control characters pass.
TEST(JsonParse, NulInStringsAndKeysIsRefused) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"password":"secret\u0000junk"})", false},
      {R"({"pass\u0000word":"secret"})", false},
      {R"(["a",["b",{"c":"\u0000"}]])", false},
      {R"({"password":"secret\u0001junk\n"})", true},
  };
  for (const Case& c : cases) {
    rapidjson::Document doc;
    const vexa::JsonParseResult result = vexa::ParseJson(doc, c.text);
    EXPECT_EQ(result.Ok(), c.ok) << c.text;
    EXPECT_EQ(result.nul, !c.ok) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(doc.IsNull());
      EXPECT_NE(vexa::JsonErrorText(result).find("NUL"), std::string::npos);
    }
  }
}

TEST(JsonParse, FlagsReachTheParser) {
  rapidjson::Document doc;
  EXPECT_FALSE(vexa::ParseJson(doc, "[NaN]").Ok());
  // The template argument passes rapidjson flags through, and kParseNanAndInfFlag lets the NaN
  // token parse.
  ASSERT_TRUE(vexa::ParseJson<rapidjson::kParseNanAndInfFlag>(doc, "[NaN, 2]").Ok());
  EXPECT_EQ(doc.Size(), 2u);
  EXPECT_EQ(doc[1].GetInt(), 2);
}

}  // namespace
