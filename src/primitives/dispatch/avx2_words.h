// Sixteen 16-bit words in a 256-bit vector, the working form of the AVX2 kernels on 8-bit samples, and the vectors
// made of two 128-bit halves, such as two rows of sixteen samples.
#pragma once

#include <cstdint>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {

/// Sixteen int16_t with the arithmetic operators, for values that fit: as for signed scalars, a sum that overflows is
/// undefined, so lanes that may overflow, as a damaged stream's coefficients do, add by the instructions. >> shifts the
/// sign in.
using WordRows = int16_t __attribute__((vector_size(32)));

KVX_AVX2_BEGIN
namespace avx2 {

inline __m256i bits(WordRows rows) {
    return reinterpret_cast<__m256i>(rows);
}

inline WordRows words(__m256i vector) {
    return reinterpret_cast<WordRows>(vector);
}

/// `low` in the lower half and `high` in the upper.
inline __m256i join(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

/// The 16 bytes at `low` in the lower half and those at `high` in the upper one.
inline __m256i load_pair(const void* low, const void* high) {
    return join(load16(low), load16(high));
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx
#endif
