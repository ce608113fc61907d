// The AVX2 forms of the uniform quantiser and dequantiser: sixteen coefficients a step, with the arithmetic of the
// 128-bit forms.
#pragma once

#include <bit>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h263/block.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {

KVX_AVX2_BEGIN
namespace avx2 {

inline __m256i splat(int value) {
    return _mm256_set1_epi16(static_cast<int16_t>(value));
}

inline bool quantize_uniform_8x8_s16(CoefficientBlock& block, int reciprocal, int bias, int max_level) {
    const __m256i factor = splat(reciprocal), offset = splat(bias), ceiling = splat(max_level);
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16) {
        auto* const at = reinterpret_cast<__m256i*>(&block[i]);
        const __m256i values = _mm256_loadu_si256(at);
        const __m256i biased = _mm256_max_epi16(_mm256_add_epi16(_mm256_abs_epi16(values), offset), splat(0));
        const __m256i magnitudes = _mm256_min_epi16(_mm256_mulhi_epu16(biased, factor), ceiling);
        _mm256_storeu_si256(at, _mm256_sign_epi16(magnitudes, values));
        any = _mm256_or_si256(any, magnitudes);
    }
    return !_mm256_testz_si256(any, any);
}

inline void dequantize_uniform_8x8_s16(CoefficientBlock& block, int quant, int limit) {
    // Levels are first lowered to one that is sure to be clipped, which keeps the product in 16 bits.
    const __m256i clipped_level = splat((limit + 1) >> std::bit_width(static_cast<unsigned>(quant)));
    const __m256i step = splat(2 * quant), offset = splat((quant - 1) | 1), ceiling = splat(limit + 1),
                  top = splat(limit);
    for (int i = 0; i < 64; i += 16) {
        auto* const at = reinterpret_cast<__m256i*>(&block[i]);
        const __m256i levels = _mm256_loadu_si256(at);
        const __m256i scaled = _mm256_mullo_epi16(_mm256_min_epi16(_mm256_abs_epi16(levels), clipped_level), step);
        const __m256i magnitudes = _mm256_min_epi16(_mm256_adds_epi16(scaled, offset), ceiling);
        _mm256_storeu_si256(at, _mm256_min_epi16(_mm256_sign_epi16(magnitudes, levels), top));
    }
}

}  // namespace avx2
KVX_AVX2_END

}  // namespace kvx
#endif
