// SSE2 forms of the H.264 inverse transforms for 8-bit samples.
#pragma once

#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/butterflies.h"
#include "primitives/video/h264/lanes_x86.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace x86 {

/// Loads eight coefficients and clears them.
inline __m128i take8(int16_t* coefficients) {
    const __m128i values = load16(coefficients);
    store16(coefficients, _mm_setzero_si128());
    return values;
}

/// (h + 32) >> 6. Where the sum saturates, the sample is clipped anyway.
inline Words descale(Words h) {
    return Words{_mm_adds_epi16(h.lanes, _mm_set1_epi16(32))} >> 6;
}

inline __m128i add_residual(__m128i prediction, Words low, Words high) {
    return pack_samples(widen_low(prediction) + low, widen_high(prediction) + high);
}

inline void add_two_rows(Block<uint8_t> dst, Words first, Words second) {
    store_rows<8>(dst,
                  pack_samples(Words{load8_widened(dst.row(0))} + first, Words{load8_widened(dst.row(1))} + second));
}

/// A 4x4 matrix, two rows to a vector.
struct Matrix4x4 {
    __m128i upper;
    __m128i lower;
};

/// The transpose of the matrix whose rows 0 and 1, and 2 and 3, are interleaved word by word.
inline Matrix4x4 transpose_interleaved(__m128i rows01, __m128i rows23) {
    return {_mm_unpacklo_epi32(rows01, rows23), _mm_unpackhi_epi32(rows01, rows23)};
}

inline Matrix4x4 take_transposed(int16_t* coefficients) {
    const __m128i upper = take8(coefficients);
    const __m128i lower = take8(coefficients + 8);
    const __m128i rows02 = _mm_unpacklo_epi16(upper, lower);
    const __m128i rows13 = _mm_unpackhi_epi16(upper, lower);
    return {_mm_unpacklo_epi16(rows02, rows13), _mm_unpackhi_epi16(rows02, rows13)};
}

/// Transposes the matrix in the low, or the high, halves of four vectors.
inline Matrix4x4 transpose_low(const Words* rows) {
    return transpose_interleaved(_mm_unpacklo_epi16(rows[0].lanes, rows[1].lanes),
                                 _mm_unpacklo_epi16(rows[2].lanes, rows[3].lanes));
}
inline Matrix4x4 transpose_high(const Words* rows) {
    return transpose_interleaved(_mm_unpackhi_epi16(rows[0].lanes, rows[1].lanes),
                                 _mm_unpackhi_epi16(rows[2].lanes, rows[3].lanes));
}

/// One row of both matrices per vector.
inline std::array<Words, 4> side_by_side(Matrix4x4 left, Matrix4x4 right) {
    return {{{_mm_unpacklo_epi64(left.upper, right.upper)},
             {_mm_unpackhi_epi64(left.upper, right.upper)},
             {_mm_unpacklo_epi64(left.lower, right.lower)},
             {_mm_unpackhi_epi64(left.lower, right.lower)}}};
}

/// One row per vector, in its low half.
inline std::array<Words, 4> separate_rows(Matrix4x4 matrix) {
    return {{{matrix.upper}, {high_half(matrix.upper)}, {matrix.lower}, {high_half(matrix.lower)}}};
}

[[gnu::always_inline]] inline std::array<Words, 8> transpose8x8(const std::array<Words, 8>& rows) {
    const auto upper = side_by_side(transpose_low(&rows[0]), transpose_low(&rows[4]));
    const auto lower = side_by_side(transpose_high(&rows[0]), transpose_high(&rows[4]));
    return {upper[0], upper[1], upper[2], upper[3], lower[0], lower[1], lower[2], lower[3]};
}

inline void add4x4(Block<uint8_t> dst, int16_t* coefficients) {
    const auto f = inverse_butterfly(separate_rows(take_transposed(coefficients)));
    const auto h = inverse_butterfly(separate_rows(transpose_low(f.data())));
    store4x4(dst, add_residual(load4x4(dst), descale({_mm_unpacklo_epi64(h[0].lanes, h[1].lanes)}),
                               descale({_mm_unpacklo_epi64(h[2].lanes, h[3].lanes)})));
}

/// Two 4x4 blocks side by side take hardly longer than one.
[[gnu::always_inline]] inline void add4x4_pair(Block<uint8_t> dst, int16_t* coefficients) {
    const auto f = inverse_butterfly(side_by_side(take_transposed(coefficients), take_transposed(coefficients + 16)));
    const auto h = inverse_butterfly(side_by_side(transpose_low(f.data()), transpose_high(f.data())));
    add_two_rows(dst, descale(h[0]), descale(h[1]));
    add_two_rows(dst.at(0, 2), descale(h[2]), descale(h[3]));
}

inline void add8x8(Block<uint8_t> dst, int16_t* coefficients) {
    std::array<Words, 8> d;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) d[y] = {take8(coefficients + 8 * y)};
    const auto m = inverse_butterfly(transpose8x8(inverse_butterfly(transpose8x8(d))));
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2) add_two_rows(dst.at(0, y), descale(m[y]), descale(m[y + 1]));
}

/// Adds to each column of a block the residual of the DC in that column's lane.
template <int Width, int Height>
inline void add_dc_columns(Block<uint8_t> dst, Words dc) {
    const Words residual = descale(dc);
    const Words negated = Words{} - residual;
    const __m128i raise = pack_samples(residual, residual);
    const __m128i lower = pack_samples(negated, negated);
#pragma GCC unroll 8
    for (int y = 0; y < Height; ++y)
        store_row<Width>(dst.row(y), _mm_subs_epu8(_mm_adds_epu8(load_row<Width>(dst.row(y)), raise), lower));
}

inline void add4x4_dc_pair(Block<uint8_t> dst, int16_t left_dc, int16_t right_dc) {
    const __m128i both = _mm_insert_epi16(_mm_cvtsi32_si128(left_dc), right_dc, 1);
    const __m128i doubled = _mm_unpacklo_epi16(both, both);
    add_dc_columns<8, 4>(dst, {_mm_unpacklo_epi32(doubled, doubled)});
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::h264::dsp
