/*
 * Hands out process-wide ids from one atomic counter: the first call returns "1", the next "2".
 */
#include "vexa/commands/request_id.h"

#include <atomic>

namespace vexa {

std::string NextObjectId() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

}  // namespace vexa
