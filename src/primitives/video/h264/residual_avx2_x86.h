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

using kvx::KVX_VARIANT_NAMESPACE::avx2::join;
using kvx::KVX_VARIANT_NAMESPACE::avx2::load_pair;

/// Sixteen int16_t whose sums wrap, as the 128-bit form's lanes do. The coefficients of a damaged stream overflow
/// them, where the operators of a vector type would leave the result undefined.
struct Lanes {
    __m256i vector;
};

inline Lanes operator+(Lanes a, Lanes b) {
    return {_mm256_add_epi16(a.vector, b.vector)};
}
inline Lanes operator-(Lanes a, Lanes b) {
    return {_mm256_sub_epi16(a.vector, b.vector)};
}
inline Lanes operator>>(Lanes a, int shift) {
    return {_mm256_srai_epi16(a.vector, shift)};
}

inline __m256i bits(Lanes lanes) {
    return lanes.vector;
}
inline Lanes lanes(__m256i vector) {
    return {vector};
}

/// Transposes the 8x8 matrix in each half of the rows.
inline std::array<Lanes, 8> transpose_halves(const std::array<Lanes, 8>& rows) {
    __m256i pairs[8], quads[8];
    std::array<Lanes, 8> columns;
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
        columns[2 * i] = lanes(_mm256_unpacklo_epi64(quads[i], quads[i + 4]));
        columns[2 * i + 1] = lanes(_mm256_unpackhi_epi64(quads[i], quads[i + 4]));
    }
    return columns;
}

/// (h + 32) >> 6, the sum saturating.
inline Lanes descale(Lanes h) {
    return lanes(_mm256_adds_epi16(bits(h), _mm256_set1_epi16(32))) >> 6;
}

/// The 8x8 blocks of `coefficients` and of the 64 after them, added to `dst` and to the 8 columns right of it.
inline void add8x8_pair(Block<uint8_t> dst, int16_t* coefficients, int /*bit_depth*/) {
    std::array<Lanes, 8> d;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        d[y] = lanes(load_pair(coefficients + 8 * y, coefficients + 64 + 8 * y));
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(coefficients + 16 * i), _mm256_setzero_si256());
    const auto m = inverse_butterfly(transpose_halves(inverse_butterfly(transpose_halves(d))));
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2) {
        const auto sum = [&](int row) {
            return bits(lanes(_mm256_cvtepu8_epi16(load16(dst.row(row)))) + descale(m[row]));
        };
        // The packs work within halves: the left block's two rows, then the right's.
        const __m256i samples = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum(y), sum(y + 1)), 0xD8);
        store16(dst.row(y), _mm256_castsi256_si128(samples));
        store16(dst.row(y + 1), _mm256_extracti128_si256(samples, 1));
    }
}

/// Blocks 0 and 1 of `blocks` side by side, and 2 and 3 below them, added to `dst`: in each half a pair as the
/// 128-bit form transforms it, the upper pair in the lower half.
inline void add4x4_quad(Block<uint8_t> dst, int16_t* blocks) {
    // The columns of a block and of the one below it: 0 and 1 in the first vector, 2 and 3 in the second.
    const auto take_columns = [&](int block, __m256i* columns) {
        const __m256i rows01 = join(load16(blocks + 16 * block), load16(blocks + 16 * block + 32));
        const __m256i rows23 = join(load16(blocks + 16 * block + 8), load16(blocks + 16 * block + 40));
        const __m256i rows02 = _mm256_unpacklo_epi16(rows01, rows23), rows13 = _mm256_unpackhi_epi16(rows01, rows23);
        columns[0] = _mm256_unpacklo_epi16(rows02, rows13);
        columns[1] = _mm256_unpackhi_epi16(rows02, rows13);
    };
    __m256i left[2], right[2];
    take_columns(0, left);
    take_columns(1, right);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(blocks + 16 * i), _mm256_setzero_si256());
    // Column c of the left block beside that of the right one.
    const auto f = inverse_butterfly(
        std::array{lanes(_mm256_unpacklo_epi64(left[0], right[0])), lanes(_mm256_unpackhi_epi64(left[0], right[0])),
                   lanes(_mm256_unpacklo_epi64(left[1], right[1])), lanes(_mm256_unpackhi_epi64(left[1], right[1]))});
    // Back to rows: those of the left block from the lower words of each half, of the right one from the upper.
    __m256i rows[4];
    const auto transpose = [&](__m256i* matrix, __m256i pairs01, __m256i pairs23) {
        matrix[0] = _mm256_unpacklo_epi32(pairs01, pairs23);
        matrix[1] = _mm256_unpackhi_epi32(pairs01, pairs23);
    };
    transpose(rows, _mm256_unpacklo_epi16(bits(f[0]), bits(f[1])), _mm256_unpacklo_epi16(bits(f[2]), bits(f[3])));
    transpose(rows + 2, _mm256_unpackhi_epi16(bits(f[0]), bits(f[1])), _mm256_unpackhi_epi16(bits(f[2]), bits(f[3])));
    const auto h = inverse_butterfly(
        std::array{lanes(_mm256_unpacklo_epi64(rows[0], rows[2])), lanes(_mm256_unpackhi_epi64(rows[0], rows[2])),
                   lanes(_mm256_unpacklo_epi64(rows[1], rows[3])), lanes(_mm256_unpackhi_epi64(rows[1], rows[3]))});
#pragma GCC unroll 2
    for (int y = 0; y < 4; y += 2) {
        const auto sum = [&](int row) {
            const __m128i prediction = _mm_unpacklo_epi64(load8(dst.row(row)), load8(dst.row(row + 4)));
            return bits(lanes(_mm256_cvtepu8_epi16(prediction)) + descale(h[row]));
        };
        // Rows y and y + 1 in the lower half, y + 4 and y + 5 in the upper.
        const __m256i samples = _mm256_packus_epi16(sum(y), sum(y + 1));
        const __m128i upper = _mm256_castsi256_si128(samples), lower = _mm256_extracti128_si256(samples, 1);
        store8(dst.row(y), upper);
        store8(dst.row(y + 1), _mm_unpackhi_epi64(upper, upper));
        store8(dst.row(y + 4), lower);
        store8(dst.row(y + 5), _mm_unpackhi_epi64(lower, lower));
    }
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx::h264::dsp
#endif
