// Giving memory freed in bulk back to the system.
#pragma once

namespace vexa::net::detail {

// Returns the free memory at the top of the allocator's heaps to the system
// (after a dropped connection's queue of megabytes, which would otherwise
// stay counted in the process's resident memory).
void ReturnFreedMemory();

}  // namespace vexa::net::detail
