// The blocks of a series that its writer keeps pinned: one contiguous span.
#pragma once

#include <cstdint>

namespace vexa::exchange {

struct PinnedBlocks {
  bool any = false;
  int32_t begin = 0;
  int32_t end = 0;
};

}  // namespace vexa::exchange
