// Vector forms of the sums of absolute differences that spare the encoder a prediction or a transform, for 8-bit
// samples: those of several intra predictions of a block at once, made from neighbours loaded once and measured
// without being stored, and those of the four 4x4 blocks of an 8x8 area.
#pragma once

#include "primitives/video/h264/intra_prediction_x86.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace x86 {

/// The four sums that _mm_sad_epu8 leaves in two halves each, added up, in order.
inline __m128i four_totals(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    const __m128i first = _mm_add_epi32(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
    const __m128i second = _mm_add_epi32(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
}

/// The sums of absolute differences of `block` from four predictions, in order.
inline __m128i sad_quad(__m128i block, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
    return four_totals(_mm_sad_epu8(block, p0), _mm_sad_epu8(block, p1), _mm_sad_epu8(block, p2),
                       _mm_sad_epu8(block, p3));
}

/// 8.3.1.2.3 with both sides: the four neighbours on the left end the left vector below the corner.
inline __m128i dc_prediction_4x4(EdgeVectors edge) {
    const __m128i sides = _mm_unpacklo_epi32(_mm_srli_si128(edge.left, kCornerByte - 4), edge.above);
    const int sum =
        _mm_cvtsi128_si32(_mm_sad_epu8(_mm_unpacklo_epi64(sides, _mm_setzero_si128()), _mm_setzero_si128()));
    return _mm_set1_epi8(static_cast<char>((sum + 4) >> 3));
}

inline void intra4x4_sads(Block<const uint8_t> source, Block<const uint8_t> picture, Neighbours available, int* sads) {
    const EdgeVectors edge = load_edge<4, kAllSides>(picture, available);
    const __m128i block = load4x4(source);
    store16(sads,
            sad_quad(block, predict_samples<4, kIntraVertical>(edge, 0), predict_samples<4, kIntraHorizontal>(edge, 0),
                     dc_prediction_4x4(edge), predict_samples<4, kIntraDiagonalDownLeft>(edge, 0)));
    store16(sads + 4, sad_quad(block, predict_samples<4, kIntraDiagonalDownRight>(edge, 0),
                               predict_samples<4, kIntraVerticalRight>(edge, 0),
                               predict_samples<4, kIntraHorizontalDown>(edge, 0),
                               predict_samples<4, kIntraVerticalLeft>(edge, 0)));
    const __m128i last = _mm_sad_epu8(block, predict_samples<4, kIntraHorizontalUp>(edge, 0));
    sads[8] = _mm_cvtsi128_si32(_mm_add_epi32(last, high_half(last)));
}

/// The 16 neighbours on the left of a 16x16 block, from the top.
inline __m128i load_left_16(Block<const uint8_t> picture) {
    alignas(16) uint8_t left[16];
    for (int y = 0; y < 16; ++y) left[y] = picture(-1, y);
    return load16(left);
}

/// 8.3.3.3 with both sides.
inline int dc_16x16(__m128i above, __m128i left) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sides = _mm_add_epi32(_mm_sad_epu8(above, zero), _mm_sad_epu8(left, zero));
    return (_mm_cvtsi128_si32(_mm_add_epi32(sides, high_half(sides))) + 16) >> 5;
}

inline void intra16x16_sads(Block<const uint8_t> source, Block<const uint8_t> picture, int* sads) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i above = load16(picture.row(-1)), left = load_left_16(picture);
    const __m128i dc = _mm_set1_epi8(static_cast<char>(dc_16x16(above, left)));
    // Each lane of 64 bits sums at most 128 differences, so 32 bits hold it.
    __m128i vertical = zero, horizontal = zero, flat = zero;
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y) {
        const __m128i row = load16(source.row(y));
        vertical = _mm_add_epi32(vertical, _mm_sad_epu8(row, above));
        horizontal =
            _mm_add_epi32(horizontal, _mm_sad_epu8(row, _mm_shuffle_epi8(left, _mm_set1_epi8(static_cast<char>(y)))));
        flat = _mm_add_epi32(flat, _mm_sad_epu8(row, dc));
    }
    __m128i plane = _mm_setzero_si128();
    plane_rows<16, 16>(plane_parameters<16, 16>(picture), [&](int y, __m128i samples) {
        plane = _mm_add_epi32(plane, _mm_sad_epu8(load16(source.row(y)), samples));
    });
    store16(sads, four_totals(vertical, horizontal, flat, plane));
}

/// The sums of the 4x4 blocks of a band of four rows, by column of blocks.
inline __m128i band_sads(Block<const uint8_t> source, Block<const uint8_t> prediction) {
    __m128i left = _mm_setzero_si128(), right = _mm_setzero_si128();
#pragma GCC unroll 2
    for (int y = 0; y < 4; y += 2) {
        // Two rows, interleaved by runs of four: each 64 bits of a half hold one block's part of both.
        const __m128i a0 = load16(source.row(y)), a1 = load16(source.row(y + 1));
        const __m128i b0 = load16(prediction.row(y)), b1 = load16(prediction.row(y + 1));
        left = _mm_add_epi32(left, _mm_sad_epu8(_mm_unpacklo_epi32(a0, a1), _mm_unpacklo_epi32(b0, b1)));
        right = _mm_add_epi32(right, _mm_sad_epu8(_mm_unpackhi_epi32(a0, a1), _mm_unpackhi_epi32(b0, b1)));
    }
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(left), _mm_castsi128_ps(right), _MM_SHUFFLE(2, 0, 2, 0)));
}

inline void sads_4x4_of_16x16(Block<const uint8_t> source, Block<const uint8_t> prediction, int* sads) {
    // By luma4x4BlkIdx, a band holds the blocks 0, 1, 4, 5 of its half of the macroblock or 2, 3, 6, 7.
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        const __m128i upper = band_sads(source.at(0, 8 * half), prediction.at(0, 8 * half));
        const __m128i lower = band_sads(source.at(0, 8 * half + 4), prediction.at(0, 8 * half + 4));
        store16(sads + 8 * half, _mm_unpacklo_epi64(upper, lower));
        store16(sads + 8 * half + 4, _mm_unpackhi_epi64(upper, lower));
    }
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::h264::dsp
