// Lets memory run out at a chosen allocation. A test program that uses this gets its own `operator new`.
#pragma once

#include <atomic>
#include <cstddef>

namespace support {

/// Allocations that this thread may still make; negative for no limit.
extern thread_local int allocations_left;
/// The most that one allocation of any thread has asked for, aligned ones included.
extern std::atomic<size_t> largest_allocation;

}  // namespace support
