// Giving memory freed in bulk back to the system.
#pragma once

namespace vexa {

// Returns the free memory of the allocator's heaps to the system (after a
// dropped connection's queue of megabytes, or the columns of many series
// retired in one step), which would otherwise stay counted in the process's
// resident memory.
void ReturnFreedMemory();

}  // namespace vexa
