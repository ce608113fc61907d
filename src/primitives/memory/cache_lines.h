// Row pitches that suit the processor's cache.
#pragma once

#include <cstddef>

#include "primitives/memory/checked_size.h"

namespace kvx {

inline constexpr ptrdiff_t kCacheLine = 64;

/// An odd number of cache lines, in bytes, so that the rows of a block fall into different cache sets.
constexpr ptrdiff_t cache_friendly_pitch(ptrdiff_t row_bytes) {
    return (ceil_div(row_bytes, kCacheLine) | 1) * kCacheLine;
}

}  // namespace kvx
