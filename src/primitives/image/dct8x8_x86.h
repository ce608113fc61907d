// The 8x8 transforms with one row in each register. They need only SSE2.
#pragma once

#include <array>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/image/dct8x8_arithmetic.h"

namespace kvx::dct8x8 {

/// Eight Saturating values.
struct VectorRow {
    __m128i lanes;

    friend VectorRow operator+(VectorRow a, VectorRow b) { return {_mm_adds_epi16(a.lanes, b.lanes)}; }
    friend VectorRow operator-(VectorRow a, VectorRow b) { return {_mm_subs_epi16(a.lanes, b.lanes)}; }
    friend VectorRow operator<<(VectorRow a, int count) { return {_mm_slli_epi16(a.lanes, count)}; }
    friend VectorRow operator>>(VectorRow a, int count) { return {_mm_srai_epi16(a.lanes, count)}; }
    friend VectorRow high_product(VectorRow a, int16_t factor) {
        return {_mm_mulhi_epi16(a.lanes, _mm_set1_epi16(factor))};
    }
    friend VectorRow made_odd(VectorRow a) { return {_mm_or_si128(a.lanes, _mm_set1_epi16(1))}; }
};

/// [row][pair][lane]: four operands of the instruction that multiplies pairs of lanes and adds each pair.
using PairWeights = std::array<std::array<std::array<int16_t, 8>, 4>, 8>;

/// The coefficient pairs (0, 2), (1, 3), (4, 6) and (5, 7), each weighted for the samples 0 to 3.
alignas(16) inline constexpr PairWeights kInverseWeights = [] {
    constexpr int kFirstOfPair[] = {0, 1, 4, 5};
    PairWeights weights{};
    for (int row = 0; row < 8; ++row)
        for (int pair = 0; pair < 4; ++pair)
            for (int lane = 0; lane < 8; ++lane)
                weights[row][pair][lane] = kRowBasis[row][lane / 2][kFirstOfPair[pair] + lane % 2 * 2];
    return weights;
}();

/// The sums and differences of the samples (0, 1), then (2, 3), for the coefficients 0 to 3; then the same for 4 to 7.
alignas(16) inline constexpr PairWeights kForwardWeights = [] {
    PairWeights weights{};
    for (int row = 0; row < 8; ++row)
        for (int pair = 0; pair < 4; ++pair)
            for (int lane = 0; lane < 8; ++lane)
                weights[row][pair][lane] = kRowBasis[row][pair % 2 * 2 + lane % 2][pair / 2 * 4 + lane / 2];
    return weights;
}();

inline __m128i weigh(__m128i pairs, const std::array<int16_t, 8>& weights) {
    return _mm_madd_epi16(pairs, load16(weights.data()));
}

/// Reads the first `Corner` coefficients of a row.
template <int Corner>
inline VectorRow inverse_vector_row(const int16_t* coefficients, int row) {
    if (row >= Corner) return {_mm_set1_epi16(static_cast<int16_t>(kInverseRounders[row] >> kInverseRowShift))};

    constexpr int kPairUp = _MM_SHUFFLE(3, 1, 2, 0);
    const auto& weights = kInverseWeights[row];
    __m128i pairs = _mm_shufflelo_epi16(load_bytes<2 * Corner>(coefficients), kPairUp);
    __m128i even =
        _mm_add_epi32(weigh(_mm_shuffle_epi32(pairs, 0x00), weights[0]), _mm_set1_epi32(kInverseRounders[row]));
    __m128i odd = weigh(_mm_shuffle_epi32(pairs, 0x55), weights[1]);
    if constexpr (Corner == 8) {
        pairs = _mm_shufflehi_epi16(pairs, kPairUp);
        even = _mm_add_epi32(even, weigh(_mm_shuffle_epi32(pairs, 0xAA), weights[2]));
        odd = _mm_add_epi32(odd, weigh(_mm_shuffle_epi32(pairs, 0xFF), weights[3]));
    }
    const __m128i left = _mm_srai_epi32(_mm_add_epi32(even, odd), kInverseRowShift);
    const __m128i right = _mm_srai_epi32(_mm_sub_epi32(even, odd), kInverseRowShift);
    return {_mm_packs_epi32(left, _mm_shuffle_epi32(right, _MM_SHUFFLE(0, 1, 2, 3)))};
}

inline __m128i forward_vector_row(VectorRow x, int row) {
    const VectorRow mirrored = {_mm_shufflelo_epi16(_mm_shuffle_epi32(x.lanes, 0xEE), _MM_SHUFFLE(0, 1, 2, 3))};
    const __m128i terms = _mm_unpacklo_epi32((x + mirrored).lanes, (x - mirrored).lanes);
    const __m128i outer = _mm_shuffle_epi32(terms, 0x44);
    const __m128i inner = _mm_shuffle_epi32(terms, 0xEE);
    const auto four_coefficients = [&](int first_pair) {
        const auto* weights = &kForwardWeights[row][first_pair];
        const __m128i sums = _mm_add_epi32(weigh(outer, weights[0]), weigh(inner, weights[1]));
        return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << (kForwardRowShift - 1))), kForwardRowShift);
    };
    return _mm_packs_epi32(four_coefficients(0), four_coefficients(2));
}

/// `level` is added to the samples of `rows`, which are then saturated to bytes, raised to `low` and lowered to `high`.
inline void store_level_bytes(const std::array<VectorRow, 8>& rows, uint8_t* dst, ptrdiff_t stride, int16_t level,
                              uint8_t low, uint8_t high) {
    const __m128i levels = _mm_set1_epi16(level);
    for (int y = 0; y < 8; y += 2) {
        __m128i bytes =
            _mm_packus_epi16(_mm_add_epi16(rows[y].lanes, levels), _mm_add_epi16(rows[y + 1].lanes, levels));
        if (low > 0) bytes = _mm_max_epu8(bytes, _mm_set1_epi8(static_cast<char>(low)));
        if (high < 255) bytes = _mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(high)));
        // Row y + 1 from the upper half of the register as it stands, without a move of its own.
        store8(dst + y * stride, bytes);
        _mm_storeh_pi(reinterpret_cast<__m64*>(dst + (y + 1) * stride), _mm_castsi128_ps(bytes));
    }
}

/// Adds the rows to the bytes at `dst`, clipped to 0..255.
inline void add_to_bytes(const std::array<VectorRow, 8>& rows, uint8_t* dst, ptrdiff_t stride) {
    for (int y = 0; y < 8; ++y) {
        const __m128i sum = _mm_adds_epi16(load8_widened(dst + y * stride), rows[y].lanes);
        store8(dst + y * stride, _mm_packus_epi16(sum, sum));
    }
}

}  // namespace kvx::dct8x8

namespace kvx {
KVX_VARIANT_BEGIN

template <int Corner>
[[gnu::always_inline]] inline std::array<dct8x8::VectorRow, 8> inverse_dct_x86(const int16_t* src) {
    std::array<dct8x8::VectorRow, 8> rows;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) rows[y] = dct8x8::inverse_vector_row<Corner>(src + 8 * y, y);
    return dct8x8::inverse_column(rows);
}

/// `row(y)` gives the eight values of row y.
template <typename Row>
[[gnu::always_inline]] inline void forward_dct_x86_of_rows(Row row, int16_t* dst) {
    std::array<dct8x8::VectorRow, 8> rows;
    for (int y = 0; y < 8; ++y) rows[y] = {row(y)};
    rows = dct8x8::forward_column(rows);
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) store16(dst + 8 * y, dct8x8::forward_vector_row(rows[y], y));
}

/// The rows of a block of samples or of values, for forward_dct_x86_of_rows.
template <typename Sample>
inline auto rows_of(const Sample* src, ptrdiff_t stride) {
    return [=](int y) {
        if constexpr (sizeof(Sample) == 1) {
            return load8_widened(src + y * stride);
        } else {
            return load16(src + y * stride);
        }
    };
}

/// The rows of src - prediction.
inline auto difference_rows(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* prediction,
                            ptrdiff_t prediction_stride) {
    return [=](int y) {
        return _mm_sub_epi16(load8_widened(src + y * src_stride), load8_widened(prediction + y * prediction_stride));
    };
}

KVX_VARIANT_END
}  // namespace kvx
