// The AVX2 form of the residual statistics of 8x8 blocks side by side: a vector holds two rows, and the halves of the
// sums are added at the end, which gives the sums of the 128-bit form, finished as that form's are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/avx2_words.h"
#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/mpeg2/block_statistics.h"
#include "primitives/video/mpeg2/block_statistics_x86.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {

KVX_AVX2_BEGIN
namespace avx2 {

/// `sums` holds 16-bit sums of differences, `squares` 32-bit sums of their squares.
inline BlockStatistics statistics_of_lanes(__m256i sums, __m256i squares) {
    const __m256i wide_sums = _mm256_madd_epi16(sums, _mm256_set1_epi16(1));
    const __m256i mixed =
        _mm256_add_epi32(_mm256_unpacklo_epi32(wide_sums, squares), _mm256_unpackhi_epi32(wide_sums, squares));
    return statistics_of_pairs(_mm_add_epi32(_mm256_castsi256_si128(mixed), _mm256_extracti128_si256(mixed, 1)));
}

/// Of `a` minus `b`, 16 wide: two blocks for every eight rows, row by row.
template <int Height>
void residual_statistics_16(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step,
                            BlockStatistics* blocks) {
    const __m256i plus_minus = _mm256_set1_epi16(static_cast<int16_t>(0xFF01));
    for (int top = 0; top < Height; top += 8, blocks += 2) {
        __m256i sums[2] = {}, squares[2] = {};
        for (int y = 0; y < 8; y += 2, a += 2 * a_step, b += 2 * b_step) {
            const __m256i a_rows = load_pair(a, a + a_step), b_rows = load_pair(b, b + b_step);
            const __m256i sides[2] = {_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a_rows, b_rows), plus_minus),
                                      _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a_rows, b_rows), plus_minus)};
            for (int side = 0; side < 2; ++side) {
                sums[side] = _mm256_add_epi16(sums[side], sides[side]);
                squares[side] = _mm256_add_epi32(squares[side], _mm256_madd_epi16(sides[side], sides[side]));
            }
        }
        for (int side = 0; side < 2; ++side) blocks[side] = statistics_of_lanes(sums[side], squares[side]);
    }
}

}  // namespace avx2
KVX_AVX2_END

}  // namespace kvx
#endif
