// The end of the vector forms of the MPEG-2 dequantisers, where the exclusive or of the coefficients is folded: the
// 128-bit form ends there, and the AVX2 form after it has folded its halves.
#pragma once

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN

/// The exclusive or of the eight 16-bit lanes of `parities`, of which only the lowest bit counts.
inline int parity_of_lanes(__m128i parities) {
    parities = _mm_xor_si128(parities, _mm_srli_si128(parities, 8));
    parities = _mm_xor_si128(parities, _mm_srli_si128(parities, 4));
    return _mm_cvtsi128_si32(parities) ^ (_mm_cvtsi128_si32(parities) >> 16);
}

KVX_VARIANT_END
}  // namespace kvx
