// The end of the vector forms of the residual statistics of 8x8 blocks, where the sums of the lanes are added: the
// 128-bit form ends there, and the AVX2 form after it has folded its halves.
#pragma once

#include <cstdint>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/mpeg2/block_statistics.h"

namespace kvx {
KVX_VARIANT_BEGIN

/// Of a block whose sum and sum of squares are the lanes of `pairs` added: a sum and a square in each 64-bit half.
inline BlockStatistics statistics_of_pairs(__m128i pairs) {
    pairs = _mm_add_epi32(pairs, _mm_unpackhi_epi64(pairs, pairs));
    const int64_t pair = _mm_cvtsi128_si64(pairs);
    return statistics_of_64(static_cast<int>(pair), static_cast<int>(pair >> 32));
}

KVX_VARIANT_END
}  // namespace kvx
