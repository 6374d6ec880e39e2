// Name tables of the web GUI's two documents. The state document names an
// unset direction or offset "UNKNOWN"; the console document says "INVALID".
// A code a table lacks is written as the empty text, so a document is always
// complete.
#pragma once

#include <cstdint>
#include <string_view>

#include "vexa/records/enums.h"

namespace Lumak2::web {

struct NameTable {
  // Names by code; codes beyond the table have no name.
  const std::string_view* names;
  std::size_t size;

  template <typename E>
  std::string_view operator()(E code) const {
    const auto index = static_cast<std::size_t>(code);
    return index < size ? names[index] : std::string_view();
  }
};

inline constexpr std::string_view kGuiDirectionNames[] = {"UNKNOWN", "BUY", "SELL"};
inline constexpr std::string_view kGuiOffsetNames[] = {"UNKNOWN", "OPEN", "CLOSE", "CLOSETODAY"};
// The state document has no name for a status of 0.
inline constexpr std::string_view kGuiStatusNames[] = {"", "ALIVE", "FINISHED"};

inline constexpr std::string_view kConsoleDirectionNames[] = {"INVALID", "BUY", "SELL"};
inline constexpr std::string_view kConsoleOffsetNames[] = {"INVALID", "OPEN", "CLOSE",
                                                           "CLOSETODAY"};
inline constexpr std::string_view kConsoleStatusNames[] = {"INVALID", "ALIVE", "FINISHED"};
inline constexpr std::string_view kStrategyStatusNames[] = {"INVALID", "RUNNING", "PAUSED"};

inline constexpr NameTable kGuiDirection{kGuiDirectionNames, std::size(kGuiDirectionNames)};
inline constexpr NameTable kGuiOffset{kGuiOffsetNames, std::size(kGuiOffsetNames)};
inline constexpr NameTable kGuiStatus{kGuiStatusNames, std::size(kGuiStatusNames)};
inline constexpr NameTable kConsoleDirection{kConsoleDirectionNames,
                                             std::size(kConsoleDirectionNames)};
inline constexpr NameTable kConsoleOffset{kConsoleOffsetNames, std::size(kConsoleOffsetNames)};
inline constexpr NameTable kConsoleStatus{kConsoleStatusNames, std::size(kConsoleStatusNames)};
inline constexpr NameTable kStrategyStatus{kStrategyStatusNames, std::size(kStrategyStatusNames)};

}  // namespace Lumak2::web
