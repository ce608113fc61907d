// Lets memory run out at a chosen allocation. A test program that uses this gets its own `operator new`.
#pragma once

namespace support {

/// Allocations that this thread may still make; negative for no limit.
extern thread_local int allocations_left;

}  // namespace support
