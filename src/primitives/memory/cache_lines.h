// Row pitches that suit the processor's cache.
#pragma once

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"
#include "primitives/memory/checked_size.h"

namespace kvx {

inline constexpr ptrdiff_t kCacheLine = 64;

/// An odd number of cache lines, in bytes, so that the rows of a block fall into different cache sets.
constexpr ptrdiff_t cache_friendly_pitch(ptrdiff_t row_bytes) {
    return (ceil_div(row_bytes, kCacheLine) | 1) * kCacheLine;
}

/// PREFETCHT0 as an instruction of its own. The compiler takes its built-in prefetch for a pure function, and so a
/// helper that does nothing but ask for lines is pure too: where it isn't inlined early, the compiler drops the call
/// whose result nobody uses, and the lines are never asked for.
inline void prefetcht0(const void* address) {
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
}

/// Asks for the cache line that follows `first_row` and each of the `count` - 1 rows below it, `stride` bytes apart.
/// Rows a picture apart are more streams than the processor follows by itself. A prefetch never faults, so the lines
/// may lie beyond the picture.
inline void prefetch_next_lines(const uint8_t* first_row, ptrdiff_t stride, int count) {
    auto line = reinterpret_cast<uintptr_t>(first_row) + kCacheLine;
    for (int row = 0; row < count; ++row, line += stride) prefetcht0(reinterpret_cast<const char*>(line));
}

/// As `prefetch_next_lines`, for a count that is known where it is called: unrolled, each prefetch takes an add.
template <int Count>
inline void prefetch_next_lines(const uint8_t* first_row, ptrdiff_t stride) {
    auto line = reinterpret_cast<uintptr_t>(first_row) + kCacheLine;
#pragma GCC unroll 32
    for (int row = 0; row < Count; ++row, line += stride) prefetcht0(reinterpret_cast<const char*>(line));
}

/// PREFETCHW as an instruction of its own: the compiler turns a write hint into it only for processors that all have
/// it, and drops a call that does nothing else.
inline void prefetchw(const char* address) {
    asm volatile("prefetchw %0" : : "m"(*address));
}

/// Asks for the line at `first` and each of the `count` - 1 below it, `stride` bytes apart, to be written (see
/// `prefetch_for_writing`).
inline void prefetch_lines_for_writing(uintptr_t first, ptrdiff_t stride, int count) {
    if (cpu_prefetches_for_writing) {
        for (int row = 0; row < count; ++row, first += stride) prefetchw(reinterpret_cast<const char*>(first));
    } else {
        for (int row = 0; row < count; ++row, first += stride) prefetcht0(reinterpret_cast<const char*>(first));
    }
}

/// As `prefetch_next_lines`, for rows that are to be written, with the right to write them where the processor can.
inline void prefetch_next_lines_for_writing(const uint8_t* first_row, ptrdiff_t stride, int count) {
    prefetch_lines_for_writing(reinterpret_cast<uintptr_t>(first_row) + kCacheLine, stride, count);
}

/// Asks for the cache line at `address`, to be read. A prefetch never faults, so it may lie beyond what is held.
inline void prefetch_for_reading(const void* address) {
    prefetcht0(address);
}

/// Asks for the cache line at `address` before it is written. Where the processor can, the line comes with the right
/// to write it: one that another core wrote last is then taken from that core's cache at once, where a line asked for
/// as for reading would be shared first, and the store would wait for the other copy to be dropped.
inline void prefetch_for_writing(const void* address) {
    if (cpu_prefetches_for_writing)
        prefetchw(static_cast<const char*>(address));
    else
        prefetcht0(address);
}

/// Asks for the line that a block `width` bytes wide at `at`, at most a line, reaches in each of `rows` rows `stride`
/// bytes apart, where the block to its left doesn't reach that line, to be written. Blocks written side by side from
/// the left, each asked for a block ahead, so ask for each line once.
inline void prefetch_block_for_writing(const void* at, ptrdiff_t stride, ptrdiff_t width, int rows) {
    const auto first = reinterpret_cast<uintptr_t>(at);
    const uintptr_t line = (first + width - 1) / kCacheLine;
    if (line != (first - 1) / kCacheLine) prefetch_lines_for_writing(line * kCacheLine, stride, rows);
}

/// Asks for every cache line of the `bytes` from `first`. A row that other cores have just written comes from their
/// caches, each line more slowly than the processor's own prefetching runs ahead of a loop that reads it.
inline void prefetch_bytes(const void* first, size_t bytes) {
    const auto start = reinterpret_cast<uintptr_t>(first);
    for (uintptr_t line = start & ~uintptr_t{kCacheLine - 1}; line < start + bytes; line += kCacheLine)
        prefetcht0(reinterpret_cast<const char*>(line));
}

}  // namespace kvx
