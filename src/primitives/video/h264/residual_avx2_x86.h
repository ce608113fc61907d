// AVX2 form of the 8x8 inverse transform for 8-bit samples, two blocks side by side: a 256-bit vector holds a row of
// the left block in its lower half and the same row of the right block in its upper half. The lanes take the steps of
// the 128-bit form, which wrap and saturate alike, and so give its bytes.
#pragma once

#include <array>

#include "primitives/dispatch/avx2_words.h"
#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/block.h"
#include "primitives/video/h264/butterflies.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx::h264::dsp {
KVX_AVX2_BEGIN
namespace avx2 {

using kvx::KVX_VARIANT_NAMESPACE::avx2::bits;
using kvx::KVX_VARIANT_NAMESPACE::avx2::words;

/// Transposes the 8x8 matrix in each half of the rows.
inline std::array<WordRows, 8> transpose_halves(const std::array<WordRows, 8>& rows) {
    __m256i pairs[8], quads[8];
    std::array<WordRows, 8> columns;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        pairs[2 * i] = _mm256_unpacklo_epi16(bits(rows[2 * i]), bits(rows[2 * i + 1]));
        pairs[2 * i + 1] = _mm256_unpackhi_epi16(bits(rows[2 * i]), bits(rows[2 * i + 1]));
    }
    // Columns 2i and 2i + 1 of rows 0 to 3 in quads[i], of rows 4 to 7 in quads[i + 4].
#pragma GCC unroll 2
    for (int half = 0; half < 8; half += 4) {
        quads[half] = _mm256_unpacklo_epi32(pairs[half], pairs[half + 2]);
        quads[half + 1] = _mm256_unpackhi_epi32(pairs[half], pairs[half + 2]);
        quads[half + 2] = _mm256_unpacklo_epi32(pairs[half + 1], pairs[half + 3]);
        quads[half + 3] = _mm256_unpackhi_epi32(pairs[half + 1], pairs[half + 3]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        columns[2 * i] = words(_mm256_unpacklo_epi64(quads[i], quads[i + 4]));
        columns[2 * i + 1] = words(_mm256_unpackhi_epi64(quads[i], quads[i + 4]));
    }
    return columns;
}

/// (h + 32) >> 6, the sum saturating.
inline WordRows descale(WordRows h) {
    return words(_mm256_adds_epi16(bits(h), _mm256_set1_epi16(32))) >> 6;
}

/// The 8x8 blocks of `coefficients` and of the 64 after them, added to `dst` and to the 8 columns right of it.
inline void add8x8_pair(Block<uint8_t> dst, int16_t* coefficients, int /*bit_depth*/) {
    std::array<WordRows, 8> d;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        d[y] = words(_mm256_inserti128_si256(_mm256_castsi128_si256(load16(coefficients + 8 * y)),
                                             load16(coefficients + 64 + 8 * y), 1));
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(coefficients + 16 * i), _mm256_setzero_si256());
    const auto m = inverse_butterfly(transpose_halves(inverse_butterfly(transpose_halves(d))));
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2) {
        const auto sum = [&](int row) {
            return bits(words(_mm256_cvtepu8_epi16(load16(dst.row(row)))) + descale(m[row]));
        };
        // The packs work within halves: the left block's two rows, then the right's.
        const __m256i samples = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum(y), sum(y + 1)), 0xD8);
        store16(dst.row(y), _mm256_castsi256_si128(samples));
        store16(dst.row(y + 1), _mm256_extracti128_si256(samples, 1));
    }
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx::h264::dsp
#endif
