// The rule for every id and symbol a user hands in: no NUL character. The
// core's record fields and commands end a text at its first NUL, so such a
// text would name another record, or wait for one that never comes.
#pragma once

#include <stdexcept>
#include <string_view>

#include "vexa/engine/engine_wait.h"

namespace Lumak2 {

inline constexpr const char* kNulInTextError =
    "合约代码或编号中不能包含空字符 (NUL), 请检查参数是否输入正确.";

// Raises std::invalid_argument kNulInTextError when `text` holds a NUL.
inline void RequireNoNul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument(kNulInTextError);
}

}  // namespace Lumak2

namespace Lumak2 {

// A wait for data of the service that ran out of time: the engine's own text.
inline constexpr const char* kReceiveTimeoutText = vexa::kReceiveTimeoutText;

}  // namespace Lumak2
