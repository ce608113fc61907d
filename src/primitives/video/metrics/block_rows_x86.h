// Rows of a block in vectors, for the kernels that measure or transform the difference of two blocks.
#pragma once

#include <array>
#include <cstddef>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

namespace kvx {

/// Eight int16_t with the arithmetic operators, so that a butterfly is written once for scalars and vectors.
using WordRow = int16_t __attribute__((vector_size(16)));

KVX_VARIANT_BEGIN
namespace rows {

inline __m128i bits(WordRow row) {
    return reinterpret_cast<__m128i>(row);
}

inline WordRow words(__m128i vector) {
    return reinterpret_cast<WordRow>(vector);
}

/// How many rows of `Width` bytes fill a vector.
template <int Width>
inline constexpr int kPerVector = 16 / Width;

/// That many rows, one after the other.
template <int Width>
inline __m128i load_packed(const uint8_t* first, ptrdiff_t step) {
    if constexpr (Width == 16) {
        return load16(first);
    } else if constexpr (Width == 8) {
        return _mm_unpacklo_epi64(load8(first), load8(first + step));
    } else {
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(first), load4(first + step)),
                                  _mm_unpacklo_epi32(load4(first + 2 * step), load4(first + 3 * step)));
    }
}

/// `Width` (4 or 8) samples as words; the other lanes are zero.
template <int Width>
inline WordRow load_widened(const uint8_t* samples) {
#if KVX_VARIANT >= 3
    return words(_mm_cvtepu8_epi16(load_bytes<Width>(samples)));
#else
    return words(_mm_unpacklo_epi8(load_bytes<Width>(samples), _mm_setzero_si128()));
#endif
}

/// The rows of a - b.
template <int Width, size_t Height>
[[gnu::always_inline]] inline std::array<WordRow, Height> differences(const uint8_t* a, ptrdiff_t a_step,
                                                                      const uint8_t* b, ptrdiff_t b_step) {
    std::array<WordRow, Height> result;
#pragma GCC unroll 8
    for (size_t y = 0; y < Height; ++y, a += a_step, b += b_step)
        result[y] = load_widened<Width>(a) - load_widened<Width>(b);
    return result;
}

inline WordRow magnitude(WordRow row) {
#if KVX_VARIANT >= 2
    return words(_mm_abs_epi16(bits(row)));
#else
    return words(_mm_max_epi16(bits(row), bits(-row)));
#endif
}

/// The columns of the two 4x4 blocks that lie side by side in four rows, two columns to a vector: those of the left
/// block, then those of the right one.
[[gnu::always_inline]] inline std::array<WordRow, 4> column_pairs(const WordRow* r) {
    const __m128i left01 = _mm_unpacklo_epi16(bits(r[0]), bits(r[1]));
    const __m128i left23 = _mm_unpacklo_epi16(bits(r[2]), bits(r[3]));
    const __m128i right01 = _mm_unpackhi_epi16(bits(r[0]), bits(r[1]));
    const __m128i right23 = _mm_unpackhi_epi16(bits(r[2]), bits(r[3]));
    return {words(_mm_unpacklo_epi32(left01, left23)), words(_mm_unpackhi_epi32(left01, left23)),
            words(_mm_unpacklo_epi32(right01, right23)), words(_mm_unpackhi_epi32(right01, right23))};
}

inline WordRow low_halves(WordRow a, WordRow b) {
    return words(_mm_unpacklo_epi64(bits(a), bits(b)));
}

inline WordRow high_halves(WordRow a, WordRow b) {
    return words(_mm_unpackhi_epi64(bits(a), bits(b)));
}

/// Transposes each of two 4x4 blocks that lie side by side.
[[gnu::always_inline]] inline std::array<WordRow, 4> transpose(const std::array<WordRow, 4>& r) {
    const auto c = column_pairs(r.data());
    return {low_halves(c[0], c[2]), high_halves(c[0], c[2]), low_halves(c[1], c[3]), high_halves(c[1], c[3])};
}

[[gnu::always_inline]] inline std::array<WordRow, 8> transpose(const std::array<WordRow, 8>& r) {
    const auto upper = column_pairs(r.data());
    const auto lower = column_pairs(r.data() + 4);
    std::array<WordRow, 8> result;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        result[2 * i] = low_halves(upper[i], lower[i]);
        result[2 * i + 1] = high_halves(upper[i], lower[i]);
    }
    return result;
}

/// The sum of the two halves that _mm_sad_epu8 leaves.
inline int sum_of_halves(__m128i sums) {
    return _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums)));
}

inline int sum_of_dwords(__m128i sums) {
    return sum_of_halves(_mm_add_epi32(sums, _mm_srli_epi64(sums, 32)));
}

/// Neighbouring words added into 32-bit lanes.
inline __m128i pair_sums(WordRow row) {
    return _mm_madd_epi16(bits(row), _mm_set1_epi16(1));
}

}  // namespace rows
KVX_VARIANT_END
}  // namespace kvx
