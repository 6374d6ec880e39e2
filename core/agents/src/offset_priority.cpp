/*
 * Turns offset priority text into ordered groups of steps by consuming the known tokens left to
 * right, starting a new group at each comma; for example "今昨,开" gives two groups.
 */
#include "offset_priority.h"

#include <stdexcept>
#include <string_view>

#include "agent_messages.h"

namespace vexa::extension {
namespace {

struct StepToken {
  std::string_view text;
  OffsetStep step;
};

constexpr StepToken kStepTokens[] = {
    {"今", OffsetStep::kCloseToday},
    {"昨", OffsetStep::kCloseHistory},
    {"开", OffsetStep::kOpen},
};

}  // namespace

OffsetGroups ParseOffsetPriority(const std::string& text) {
  // One group exists from the start, so steps before any comma have a group to join.
  OffsetGroups groups(1);
  std::string_view rest = text;
  while (!rest.empty()) {
    if (rest.front() == ',') {
      groups.emplace_back();
      rest.remove_prefix(1);
      continue;
    }
    bool known = false;
    for (const StepToken& token : kStepTokens) {
      if (rest.starts_with(token.text)) {
        groups.back().push_back(token.step);
        rest.remove_prefix(token.text.size());
        known = true;
        break;
      }
    }
    if (!known) throw std::invalid_argument(BadOffsetPriorityText(text));
  }
  // Leading, trailing or doubled commas leave empty groups; ",," leaves none, so it throws.
  std::erase_if(groups, [](const auto& group) { return group.empty(); });
  if (groups.empty()) throw std::invalid_argument(BadOffsetPriorityText(text));
  return groups;
}

}  // namespace vexa::extension
