/*
 * Tests NString, which holds text only up to its first NUL, accepts a null pointer as empty, and
 * works in concatenation, ordering and as an unordered_set key.
 */
#include "vexa/base/nstring.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace {

TEST(NString, HoldsTextUpToTheFirstNul) {
  EXPECT_EQ(std::string(vexa::NString(std::string("ab\0cd", 5))), "ab");
  EXPECT_EQ(std::string(vexa::NString(nullptr)), "");
  vexa::NString s;
  EXPECT_TRUE(s.empty());
  s = std::string("SHFE");
  EXPECT_EQ(s, "SHFE");
  EXPECT_EQ(s.size(), 4u);
}

TEST(NString, ConcatenatesAndCompares) {
  const vexa::NString key("acc1");
  EXPECT_EQ(key + "|", "acc1|");
  EXPECT_EQ(std::string("x") + key, "xacc1");
  EXPECT_LT(vexa::NString("a"), vexa::NString("b"));
  std::unordered_set<vexa::NString> set{key};
  EXPECT_EQ(set.count(vexa::NString("acc1")), 1u);
}

}  // namespace
