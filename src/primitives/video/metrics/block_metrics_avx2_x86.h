// AVX2 forms of the hottest block metrics for 8-bit samples. A 256-bit vector holds two rows of a block 16 wide, or
// two 4-row bands of one 8 wide; every step but the last sum stays within its 128-bit half, so the sums are those of
// the 128-bit forms.
#pragma once

#include <array>
#include <cstddef>

#include "primitives/dispatch/avx2_words.h"
#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {

KVX_AVX2_BEGIN
namespace avx2 {

/// The sum of the four 64-bit lanes that _mm256_sad_epu8 leaves.
inline int sum_of_quads(__m256i sums) {
    const __m128i halves = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_unpackhi_epi64(halves, halves)));
}

inline int sum_of_dwords(__m256i sums) {
    return sum_of_quads(_mm256_add_epi32(sums, _mm256_srli_epi64(sums, 32)));
}

/// Adds up the lanes of `Count` blocks' _mm256_sad_epu8 sums over 16 rows at most, and stores the totals; a fourth
/// sum that isn't stored is zero.
template <int Count = 4>
[[gnu::always_inline]] inline void store_sums(const __m256i* sums, int* totals) {
    // A quarter's sum is at most 16320, so packing loses nothing.
    const __m256i quarters =
        _mm256_packs_epi32(_mm256_packs_epi32(sums[0], sums[1]), _mm256_packs_epi32(sums[2], sums[3]));
    const __m128i halves = _mm_add_epi16(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1));
    const __m128i sums_of_blocks = _mm_madd_epi16(halves, _mm_set1_epi16(1));
    if constexpr (Count == 4) {
        store16(totals, sums_of_blocks);
    } else {
        static_assert(Count == 3);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(totals), sums_of_blocks);
        totals[2] = _mm_extract_epi32(sums_of_blocks, 2);
    }
}

/// The mean absolute deviation of a 16x16 block from its rounded mean, as the 128-bit form finds it, with the rows
/// loaded once for both sums.
inline int mean_abs_deviation_16x16(const uint8_t* block, ptrdiff_t step) {
    __m256i pairs[8];
    __m256i sums = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i, block += 2 * step) {
        pairs[i] = load_pair(block, block + step);
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(pairs[i], _mm256_setzero_si256()));
    }
    const __m256i mean = _mm256_set1_epi8(static_cast<char>((sum_of_quads(sums) + 128) / 256));
    __m256i deviations = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (const __m256i pair : pairs) deviations = _mm256_add_epi32(deviations, _mm256_sad_epu8(pair, mean));
    return sum_of_quads(deviations);
}

/// Against (a + b + c + d + 2) >> 2 of each reference sample and those right of it and below it, as the 128-bit
/// interpolation forms it from two means: the mean of the means is one too high where both stages rounded up.
template <int Height>
int sad_of_quad_average_16(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t step) {
    // Two rows of the means of horizontal neighbours, and where those means rounded up.
    const auto means_of_rows = [](const uint8_t* row, const uint8_t* second, __m256i& rounded) {
        const __m256i left = load_pair(row, second), right = load_pair(row + 1, second + 1);
        rounded = _mm256_xor_si256(left, right);
        return _mm256_avg_epu8(left, right);
    };
    __m256i sums = _mm256_setzero_si256(), upper_rounded;
    __m256i upper = means_of_rows(reference, reference + step, upper_rounded);
    for (int y = 0; y < Height; y += 2, source += 2 * source_step) {
        // The last pair needs only row Height of the reference, which is the last one read.
        const uint8_t* const row = reference + (y + 2) * step;
        __m256i next_rounded;
        const __m256i next = means_of_rows(row, y + 2 < Height ? row + step : row, next_rounded);
        // Rows y + 1 and y + 2, from the upper half of this pair and the lower half of the next.
        const __m256i lower = _mm256_permute2x128_si256(upper, next, 0x21);
        const __m256i lower_rounded = _mm256_permute2x128_si256(upper_rounded, next_rounded, 0x21);
        const __m256i both_rounded =
            _mm256_and_si256(_mm256_or_si256(upper_rounded, lower_rounded), _mm256_xor_si256(upper, lower));
        const __m256i prediction =
            _mm256_sub_epi8(_mm256_avg_epu8(upper, lower), _mm256_and_si256(both_rounded, _mm256_set1_epi8(1)));
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(prediction, load_pair(source, source + source_step)));
        upper = next;
        upper_rounded = next_rounded;
    }
    return sum_of_quads(sums);
}

/// Against the means of the reference block with its neighbours half a sample left, right, up and down, each pair of
/// rows loaded once for the four; the rows above and below a pair are the pairs that overlap it by a row.
template <int Height>
void sad_of_cross_averages_16(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t step,
                              int* sads) {
    __m256i sums[4] = {};
    __m256i above = load_pair(reference - step, reference);
#pragma GCC unroll 4
    for (int y = 0; y < Height; y += 2, source += 2 * source_step, reference += 2 * step) {
        const uint8_t* const next = reference + step;
        const __m256i centre = load_pair(reference, next), below = load_pair(next, next + step);
        const __m256i wanted = load_pair(source, source + source_step);
        const __m256i found[4] = {_mm256_avg_epu8(load_pair(reference - 1, next - 1), centre),
                                  _mm256_avg_epu8(centre, load_pair(reference + 1, next + 1)),
                                  _mm256_avg_epu8(above, centre), _mm256_avg_epu8(centre, below)};
        for (int i = 0; i < 4; ++i) sums[i] = _mm256_add_epi32(sums[i], _mm256_sad_epu8(wanted, found[i]));
        above = below;
    }
    store_sums(sums, sads);
}

/// The rows of a - b, 16 samples wide, or 8 wide with the band 4 rows below in the upper half.
template <int Width>
[[gnu::always_inline]] inline std::array<WordRows, 4> differences(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b,
                                                                  ptrdiff_t b_step) {
    std::array<WordRows, 4> result;
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y, a += a_step, b += b_step) {
        const auto samples = [](const uint8_t* row, ptrdiff_t row_step) {
            if constexpr (Width == 16) return _mm256_cvtepu8_epi16(load16(row));
            return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load8(row), load8(row + 4 * row_step)));
        };
        result[y] = words(samples(a, a_step)) - words(samples(b, b_step));
    }
    return result;
}

[[gnu::always_inline]] inline void hadamard4(std::array<WordRows, 4>& r) {
    const WordRows s01 = r[0] + r[1], d01 = r[0] - r[1], s23 = r[2] + r[3], d23 = r[2] - r[3];
    r = {s01 + s23, d01 + d23, s01 - s23, d01 - d23};
}

/// The columns of the two 4x4 blocks that lie side by side in four rows of each half, two columns to a vector: those
/// of the left blocks, then those of the right ones.
[[gnu::always_inline]] inline std::array<WordRows, 4> column_pairs(const std::array<WordRows, 4>& r) {
    const __m256i left01 = _mm256_unpacklo_epi16(bits(r[0]), bits(r[1]));
    const __m256i left23 = _mm256_unpacklo_epi16(bits(r[2]), bits(r[3]));
    const __m256i right01 = _mm256_unpackhi_epi16(bits(r[0]), bits(r[1]));
    const __m256i right23 = _mm256_unpackhi_epi16(bits(r[2]), bits(r[3]));
    return {words(_mm256_unpacklo_epi32(left01, left23)), words(_mm256_unpackhi_epi32(left01, left23)),
            words(_mm256_unpacklo_epi32(right01, right23)), words(_mm256_unpackhi_epi32(right01, right23))};
}

/// Transposes the 4x4 blocks that lie side by side in each half.
[[gnu::always_inline]] inline std::array<WordRows, 4> transpose(const std::array<WordRows, 4>& r) {
    const auto c = column_pairs(r);
    return {words(_mm256_unpacklo_epi64(bits(c[0]), bits(c[2]))), words(_mm256_unpackhi_epi64(bits(c[0]), bits(c[2]))),
            words(_mm256_unpacklo_epi64(bits(c[1]), bits(c[3]))), words(_mm256_unpackhi_epi64(bits(c[1]), bits(c[3])))};
}

/// Half the sums of the absolute 4x4 Hadamard coefficients, in 32-bit lanes. The last stage is left out:
/// |a + b| + |a - b| = 2 * max(|a|, |b|).
[[gnu::always_inline]] inline __m256i half_hadamard_sums(std::array<WordRows, 4> block) {
    hadamard4(block);
    block = transpose(block);
    const WordRows s0 = block[0] + block[1], d0 = block[0] - block[1];
    const WordRows s1 = block[2] + block[3], d1 = block[2] - block[3];
    const auto larger = [](WordRows p, WordRows q) {
        return _mm256_max_epi16(_mm256_abs_epi16(bits(p)), _mm256_abs_epi16(bits(q)));
    };
    // Each lane adds two terms of at most 8160.
    const __m256i sums = _mm256_add_epi16(larger(s0, s1), larger(d0, d1));
    return _mm256_madd_epi16(sums, _mm256_set1_epi16(1));
}

template <int Width, int Height>
int satd(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step) {
    static_assert(Width == 16 || (Width == 8 && Height % 8 == 0));
    constexpr int kRows = Width == 16 ? 4 : 8;
    __m256i sums = _mm256_setzero_si256();
#pragma GCC unroll 2
    for (int y = 0; y < Height; y += kRows, a += kRows * a_step, b += kRows * b_step)
        sums = _mm256_add_epi32(sums, half_hadamard_sums(differences<Width>(a, a_step, b, b_step)));
    return sum_of_dwords(sums);
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx
#endif
