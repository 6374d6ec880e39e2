/*
 * Checks ParseOffsetPriority: a text made of the steps 今, 昨 and 开 is split at commas into ordered
 * groups, and each character adds one step in the order it appears. Empty groups are dropped,
 * while an empty text, a text of commas only, a space, or any other character throws
 * std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "offset_priority.h"

namespace {

using vexa::extension::OffsetGroups;
using vexa::extension::OffsetStep;
using vexa::extension::ParseOffsetPriority;

constexpr OffsetStep kToday = OffsetStep::kCloseToday;
constexpr OffsetStep kHistory = OffsetStep::kCloseHistory;
constexpr OffsetStep kOpen = OffsetStep::kOpen;

struct PriorityCase {
  std::string text;
  OffsetGroups groups;
};

TEST(ParseOffsetPriority, SplitsStepsIntoGroupsAtCommas) {
  const PriorityCase cases[] = {
      {"今昨,开", {{kToday, kHistory}, {kOpen}}},
      {"今昨开", {{kToday, kHistory, kOpen}}},
      {"昨开", {{kHistory, kOpen}}},
      {"开", {{kOpen}}},
      {"昨,今,开", {{kHistory}, {kToday}, {kOpen}}},
      // Empty groups are dropped.
      {",今,,开,", {{kToday}, {kOpen}}},
  };
  for (const PriorityCase& c : cases) {
    EXPECT_EQ(ParseOffsetPriority(c.text), c.groups) << c.text;
  }
}

TEST(ParseOffsetPriority, RefusesOtherTexts) {
  // Even "," must throw, since dropping its empty groups leaves nothing.
  for (const std::string text : {"", ",", "平", "今 昨", "open", "今\xe6"}) {
    EXPECT_THROW(ParseOffsetPriority(text), std::invalid_argument) << text;
  }
}

}  // namespace
