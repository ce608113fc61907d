// The AVX2 forms of the rows of the forward transform and of the full inverse one: two rows in each vector, with the
// arithmetic of the 128-bit forms, whose every step stays within its 128-bit half. The forward transform of two blocks
// at once keeps each block in one half, columns and rows alike.
#pragma once

#include <array>

#include "primitives/dispatch/avx2_words.h"
#include "primitives/image/dct8x8_x86.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {
namespace dct8x8 {

/// The weights of rows 2k and 2k + 1 side by side: [k][pair][lane].
constexpr auto side_by_side(const PairWeights& weights) {
    std::array<std::array<std::array<int16_t, 16>, 4>, 4> pairs{};
    for (int k = 0; k < 4; ++k)
        for (int pair = 0; pair < 4; ++pair)
            for (int lane = 0; lane < 16; ++lane) pairs[k][pair][lane] = weights[2 * k + lane / 8][pair][lane % 8];
    return pairs;
}

alignas(32) inline constexpr auto kForwardRowPairWeights = side_by_side(kForwardWeights);
alignas(32) inline constexpr auto kInverseRowPairWeights = side_by_side(kInverseWeights);
/// The weights of each row in both halves, for a row of each of two blocks: [row][pair][lane].
alignas(32) inline constexpr auto kForwardRowWeightsTwice = [] {
    std::array<std::array<std::array<int16_t, 16>, 4>, 8> twice{};
    for (int row = 0; row < 8; ++row)
        for (int pair = 0; pair < 4; ++pair)
            for (int lane = 0; lane < 16; ++lane) twice[row][pair][lane] = kForwardWeights[row][pair][lane % 8];
    return twice;
}();
/// The rounders of the inverse rows 2k and 2k + 1 side by side.
alignas(32) inline constexpr auto kInverseRowPairRounders = [] {
    std::array<std::array<int32_t, 8>, 4> rounders{};
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 8; ++lane) rounders[k][lane] = kInverseRounders[2 * k + lane / 4];
    return rounders;
}();

}  // namespace dct8x8

KVX_AVX2_BEGIN
namespace avx2 {

/// forward_vector_row of the two rows that `rows` holds in its lower and upper half, whose weights for each pair of
/// lanes `weights` holds: [pair][lane].
inline __m256i forward_rows(__m256i rows, const std::array<std::array<int16_t, 16>, 4>& weights) {
    const __m256i mirrored = _mm256_shufflelo_epi16(_mm256_shuffle_epi32(rows, 0xEE), _MM_SHUFFLE(0, 1, 2, 3));
    const __m256i terms = _mm256_unpacklo_epi32(_mm256_adds_epi16(rows, mirrored), _mm256_subs_epi16(rows, mirrored));
    const __m256i outer = _mm256_shuffle_epi32(terms, 0x44);
    const __m256i inner = _mm256_shuffle_epi32(terms, 0xEE);
    const auto four_coefficients = [&](int first_pair) {
        const __m256i sums = _mm256_add_epi32(
            _mm256_madd_epi16(outer, _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[first_pair].data()))),
            _mm256_madd_epi16(inner,
                              _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[first_pair + 1].data()))));
        return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << (dct8x8::kForwardRowShift - 1))),
                                 dct8x8::kForwardRowShift);
    };
    return _mm256_packs_epi32(four_coefficients(0), four_coefficients(2));
}

/// forward_dct_x86_of_rows, two rows at a time.
template <typename Row>
void forward_dct_of_rows(Row row, int16_t* dst) {
    std::array<dct8x8::VectorRow, 8> rows;
    for (int y = 0; y < 8; ++y) rows[y] = {row(y)};
    rows = dct8x8::forward_column(rows);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m256i pair = join(rows[2 * k].lanes, rows[2 * k + 1].lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * k),
                            forward_rows(pair, dct8x8::kForwardRowPairWeights[k]));
    }
}

/// Sixteen Saturating values: a row of each of two blocks. Its operators lie outside the class, where the AVX2 target
/// reaches them.
struct TwoRows {
    __m256i lanes;
};

inline TwoRows operator+(TwoRows a, TwoRows b) {
    return {_mm256_adds_epi16(a.lanes, b.lanes)};
}
inline TwoRows operator-(TwoRows a, TwoRows b) {
    return {_mm256_subs_epi16(a.lanes, b.lanes)};
}
inline TwoRows operator<<(TwoRows a, int count) {
    return {_mm256_slli_epi16(a.lanes, count)};
}
inline TwoRows operator>>(TwoRows a, int count) {
    return {_mm256_srai_epi16(a.lanes, count)};
}
inline TwoRows high_product(TwoRows a, int16_t factor) {
    return {_mm256_mulhi_epi16(a.lanes, _mm256_set1_epi16(factor))};
}
inline TwoRows made_odd(TwoRows a) {
    return {_mm256_or_si256(a.lanes, _mm256_set1_epi16(1))};
}

/// forward_dct_x86_of_rows of two blocks at once, whose rows y `row(y)` gives in its lower and upper half. Each block
/// keeps to its half, so no row is moved from one half to the other.
template <typename Row>
[[gnu::always_inline]] inline void forward_dct_of_two_blocks(Row row, int16_t* first, int16_t* second) {
    std::array<TwoRows, 8> rows;
    for (int y = 0; y < 8; ++y) rows[y] = {row(y)};
    rows = dct8x8::forward_column(rows);
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        const __m256i coefficients = forward_rows(rows[y].lanes, dct8x8::kForwardRowWeightsTwice[y]);
        store16(first + 8 * y, _mm256_castsi256_si128(coefficients));
        store16(second + 8 * y, _mm256_extracti128_si256(coefficients, 1));
    }
}

/// Eight samples at `first` in the lower half and eight at `second` in the upper one, widened to words.
inline __m256i widened_pair(const uint8_t* first, const uint8_t* second) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load8(first), load8(second)));
}

/// fdct8x8_u8_pair_to_s16.
inline void forward_dct_of_two_sample_blocks(const uint8_t* const* src, ptrdiff_t stride, int16_t* const* dst) {
    const std::array sources = {src[0], src[1]};
    const auto samples = [&](int y) { return widened_pair(sources[0] + y * stride, sources[1] + y * stride); };
    forward_dct_of_two_blocks(samples, dst[0], dst[1]);
}

/// fdct8x8_u8_difference_pair_to_s16.
inline void forward_dct_of_two_differences(const uint8_t* const* src, ptrdiff_t src_stride,
                                           const uint8_t* const* prediction, ptrdiff_t prediction_stride,
                                           int16_t* const* dst) {
    const std::array sources = {src[0], src[1]}, predictions = {prediction[0], prediction[1]};
    const auto difference = [&](int y) {
        return _mm256_sub_epi16(
            widened_pair(sources[0] + y * src_stride, sources[1] + y * src_stride),
            widened_pair(predictions[0] + y * prediction_stride, predictions[1] + y * prediction_stride));
    };
    forward_dct_of_two_blocks(difference, dst[0], dst[1]);
}

inline __m256i load_weights(const std::array<int16_t, 16>& weights) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(weights.data()));
}

/// inverse_vector_row<8> of rows 2k and 2k + 1, which follow each other at `coefficients`.
inline __m256i inverse_row_pair(const int16_t* coefficients, int k) {
    constexpr int kPairUp = _MM_SHUFFLE(3, 1, 2, 0);
    const auto& weights = dct8x8::kInverseRowPairWeights[k];
    const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients));
    __m256i pairs = _mm256_shufflelo_epi16(rows, kPairUp);
    __m256i even = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_shuffle_epi32(pairs, 0x00), load_weights(weights[0])),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(dct8x8::kInverseRowPairRounders[k].data())));
    __m256i odd = _mm256_madd_epi16(_mm256_shuffle_epi32(pairs, 0x55), load_weights(weights[1]));
    pairs = _mm256_shufflehi_epi16(pairs, kPairUp);
    even = _mm256_add_epi32(even, _mm256_madd_epi16(_mm256_shuffle_epi32(pairs, 0xAA), load_weights(weights[2])));
    odd = _mm256_add_epi32(odd, _mm256_madd_epi16(_mm256_shuffle_epi32(pairs, 0xFF), load_weights(weights[3])));
    const __m256i left = _mm256_srai_epi32(_mm256_add_epi32(even, odd), dct8x8::kInverseRowShift);
    const __m256i right = _mm256_srai_epi32(_mm256_sub_epi32(even, odd), dct8x8::kInverseRowShift);
    return _mm256_packs_epi32(left, _mm256_shuffle_epi32(right, _MM_SHUFFLE(0, 1, 2, 3)));
}

/// The full inverse transform, as inverse_dct_x86<8>.
[[gnu::always_inline]] inline std::array<dct8x8::VectorRow, 8> inverse_dct_rows(const int16_t* src) {
    std::array<dct8x8::VectorRow, 8> rows;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m256i pair = inverse_row_pair(src + 16 * k, k);
        rows[2 * k] = {_mm256_castsi256_si128(pair)};
        rows[2 * k + 1] = {_mm256_extracti128_si256(pair, 1)};
    }
    return dct8x8::inverse_column(rows);
}

inline void inverse_dct(const int16_t* src, int16_t* dst, ptrdiff_t stride) {
    const auto rows = inverse_dct_rows(src);
    for (int y = 0; y < 8; ++y) store16(dst + y * stride, rows[y].lanes);
}

/// As dct8x8::store_level_bytes of the full inverse transform.
inline void inverse_dct_to_bytes(const int16_t* src, uint8_t* dst, ptrdiff_t stride, int16_t level, uint8_t low,
                                 uint8_t high) {
    dct8x8::store_level_bytes(inverse_dct_rows(src), dst, stride, level, low, high);
}

/// As dct8x8::add_to_bytes of the full inverse transform.
inline void inverse_dct_adding_to_bytes(const int16_t* src, uint8_t* dst, ptrdiff_t stride) {
    dct8x8::add_to_bytes(inverse_dct_rows(src), dst, stride);
}

}  // namespace avx2
KVX_AVX2_END

}  // namespace kvx
#endif
