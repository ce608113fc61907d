// The AVX2 forms of the MPEG-2 quantisers and dequantisers: sixteen levels a step, or eight where they are floats,
// with the arithmetic of the 128-bit forms, whose finish the dequantisers share.
#pragma once

#include <cstdint>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/mpeg2/quantizer.h"
#include "primitives/video/mpeg2/quantizer_x86.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {

KVX_AVX2_BEGIN
namespace avx2 {

/// How many of the 64 levels are not 0, from the sum of the 16-bit lanes of compares with 0.
inline int nonzero_of(__m256i zeros) {
    const __m256i pairs = _mm256_madd_epi16(zeros, _mm256_set1_epi16(1));
    __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    sums = _mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums));
    return 64 + _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_epi64(sums, 32)));
}

inline __m256i zeros_among(__m256i zeros, __m256i levels) {
    return _mm256_add_epi16(zeros, _mm256_cmpeq_epi16(levels, _mm256_setzero_si256()));
}

inline int count_nonzero_8x8_s16(const int16_t* block) {
    __m256i zeros = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16)
        zeros = zeros_among(zeros, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i)));
    return nonzero_of(zeros);
}

/// level = value * (16 / scale) * reciprocal, toward zero, in floats as the scalar form multiplies them. The
/// quantisers give how many levels are not 0.
inline int quantize_weighted_8x8_s16(int16_t* block, int scale, const float* reciprocals) {
    const __m256 factor = _mm256_set1_ps(16.0f / static_cast<float>(scale));
    const __m256i largest = _mm256_set1_epi32(mpeg2::kLargestLevel),
                  smallest = _mm256_set1_epi32(-mpeg2::kLargestLevel);
    const auto eight = [&](int i) {
        const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(load16(block + i)));
        const __m256i levels =
            _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_mul_ps(values, factor), _mm256_loadu_ps(reciprocals + i)));
        return _mm256_max_epi32(_mm256_min_epi32(levels, largest), smallest);
    };
    __m256i zeros = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16) {
        // The pack interleaves the halves of its two sources; the permutation puts the quarters back in order.
        const __m256i packed = _mm256_packs_epi32(eight(i), eight(i + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i), _mm256_permute4x64_epi64(packed, 0xD8));
        zeros = zeros_among(zeros, packed);
    }
    return nonzero_of(zeros);
}

/// `reciprocal` is 2^16 over the scale, rounded.
inline int quantize_flat_8x8_s16(int16_t* block, uint16_t reciprocal) {
    const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(reciprocal));
    __m256i zeros = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16) {
        auto* const at = reinterpret_cast<__m256i*>(block + i);
        const __m256i values = _mm256_loadu_si256(at);
        const __m256i levels = _mm256_mulhi_epu16(_mm256_abs_epi16(values), factor);
        _mm256_storeu_si256(
            at, _mm256_sign_epi16(_mm256_min_epi16(levels, _mm256_set1_epi16(mpeg2::kLargestLevel)), values));
        zeros = zeros_among(zeros, levels);
    }
    return nonzero_of(zeros);
}

/// As the 128-bit `dequantize_eight`.
template <bool Intra, bool Mpeg1>
__m256i dequantize_sixteen(__m256i levels, __m256i steps) {
    const __m256i magnitudes = _mm256_abs_epi16(levels);
    const __m256i high = _mm256_mulhi_epu16(magnitudes, steps);
    __m256i rounded = _mm256_mullo_epi16(magnitudes, steps);
    if constexpr (!Intra) rounded = _mm256_adds_epu16(rounded, _mm256_srli_epi16(steps, 1));
    const __m256i overflow =
        _mm256_andnot_si256(_mm256_cmpeq_epi16(high, _mm256_setzero_si256()), _mm256_set1_epi16(0x0FFF));
    __m256i values = _mm256_or_si256(_mm256_srli_epi16(rounded, 4), overflow);
    if constexpr (Mpeg1) values = _mm256_or_si256(_mm256_sub_epi16(values, _mm256_set1_epi16(1)), _mm256_set1_epi16(1));
    const __m256i limits = _mm256_sub_epi16(_mm256_set1_epi16(mpeg2::kLargestLevel), _mm256_srai_epi16(levels, 15));
    return _mm256_sign_epi16(_mm256_min_epi16(values, limits), levels);
}

/// Dequantises in place and gives the exclusive or of the coefficients, of which only the lowest bit counts.
template <bool Intra, bool Mpeg1>
int dequantize_8x8_s16(int16_t* block, int scale, const int16_t* matrix) {
    const __m256i scales = _mm256_set1_epi16(static_cast<int16_t>(scale));
    __m256i parities = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16) {
        auto* const at = reinterpret_cast<__m256i*>(block + i);
        const __m256i steps =
            _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(matrix + i)), scales);
        const __m256i values = dequantize_sixteen<Intra, Mpeg1>(_mm256_loadu_si256(at), steps);
        _mm256_storeu_si256(at, values);
        parities = _mm256_xor_si256(parities, values);
    }
    return parity_of_lanes(_mm_xor_si128(_mm256_castsi256_si128(parities), _mm256_extracti128_si256(parities, 1)));
}

}  // namespace avx2
KVX_AVX2_END

}  // namespace kvx
#endif
