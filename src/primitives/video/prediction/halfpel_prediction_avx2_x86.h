// The AVX2 form of the SADs of the eight half-sample neighbours of a 16-wide block: two neighbours in each vector, with
// the arithmetic of the 128-bit form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/avx2_words.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {

KVX_AVX2_BEGIN
namespace avx2 {

/// The means of two pairs of rows side by side, and the bits that rounded them up.
struct PairMeans {
    __m256i mean;
    __m256i odd;
};

inline PairMeans pair_means(__m256i a, __m256i b) {
    return {_mm256_avg_epu8(a, b), _mm256_xor_si256(a, b)};
}

inline __m256i low_bits(__m256i bytes) {
    return _mm256_and_si256(bytes, _mm256_set1_epi8(1));
}

/// (a + b + 1 - Rounding) >> 1
template <int Rounding>
inline __m256i mean_of_pair(PairMeans pair) {
    return Rounding == 0 ? pair.mean : _mm256_sub_epi8(pair.mean, low_bits(pair.odd));
}

/// (upper + lower + 2 - Rounding) >> 2, as the 128-bit mean_of_four.
template <int Rounding>
inline __m256i mean_of_four(PairMeans upper, PairMeans lower) {
    const __m256i means_odd = _mm256_xor_si256(upper.mean, lower.mean);
    const __m256i excess = Rounding == 0 ? _mm256_and_si256(means_odd, _mm256_or_si256(upper.odd, lower.odd))
                                         : _mm256_or_si256(means_odd, _mm256_and_si256(upper.odd, lower.odd));
    return _mm256_sub_epi8(_mm256_avg_epu8(upper.mean, lower.mean), low_bits(excess));
}

/// A row's pairs of each sample with the one before it, in the lower half, and with the one after it.
inline PairMeans sideways_pairs(const uint8_t* samples) {
    return pair_means(load_pair(samples - 1, samples), load_pair(samples, samples + 1));
}

/// The lower half of a SAD's vector is one neighbour's, the upper half another's; four such share `sums`, in 16-bit
/// fields, which a block of 16 rows can't fill (16 * 8 * 255 in a field).
template <int Height, int Rounding>
void sad_halfpel_neighbours_16(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t step,
                               int* sads) {
    PairMeans row = sideways_pairs(reference);
    __m256i upper_diagonals = mean_of_four<Rounding>(sideways_pairs(reference - step), row);
    __m256i columns = load_pair(reference - step, reference);
    __m256i sums = _mm256_setzero_si256();
    for (int y = 0; y < Height; ++y, source += source_step, reference += step) {
        const PairMeans below = sideways_pairs(reference + step);
        const __m256i lower_diagonals = mean_of_four<Rounding>(row, below);
        const __m256i next_columns = load_pair(reference, reference + step);
        const __m256i up_and_down = mean_of_pair<Rounding>(pair_means(columns, next_columns));
        const __m256i wanted = _mm256_broadcastsi128_si256(load16(source));
        sums = _mm256_add_epi16(sums, _mm256_sad_epu8(wanted, upper_diagonals));
        sums = _mm256_add_epi16(sums, _mm256_slli_epi64(_mm256_sad_epu8(wanted, mean_of_pair<Rounding>(row)), 16));
        sums = _mm256_add_epi16(sums, _mm256_slli_epi64(_mm256_sad_epu8(wanted, up_and_down), 32));
        sums = _mm256_add_epi16(sums, _mm256_slli_epi64(_mm256_sad_epu8(wanted, lower_diagonals), 48));
        upper_diagonals = lower_diagonals;
        columns = next_columns;
        row = below;
    }
    // Fields, each half of the vector: up left, left, up, down left; then up right, right, down, down right.
    const __m256i totals = _mm256_add_epi16(sums, _mm256_srli_si256(sums, 8));
    const __m128i first = _mm256_castsi256_si128(totals), second = _mm256_extracti128_si256(totals, 1);
    const int fields[8] = {_mm_extract_epi16(first, 0),  _mm_extract_epi16(first, 2),  _mm_extract_epi16(second, 0),
                           _mm_extract_epi16(first, 1),  _mm_extract_epi16(second, 1), _mm_extract_epi16(first, 3),
                           _mm_extract_epi16(second, 2), _mm_extract_epi16(second, 3)};
    for (int i = 0; i < 8; ++i) sads[i] = fields[i];
}

}  // namespace avx2
KVX_AVX2_END

}  // namespace kvx
#endif
