// The offset priority grammar of the target-position agent: 今 closes today's
// lots, 昨 closes history lots, 开 opens; ',' ends a group, and a group runs
// only after the orders of the groups before it are finished.
#pragma once

#include <string>
#include <vector>

namespace vexa::extension {

enum class OffsetStep { kCloseToday, kCloseHistory, kOpen };

using OffsetGroups = std::vector<std::vector<OffsetStep>>;

// The groups of `text` in order; empty groups are dropped. Throws
// std::invalid_argument for any other character or a text without steps.
OffsetGroups ParseOffsetPriority(const std::string& text);

}  // namespace vexa::extension
