// The AVX2 form of the uniform dequantiser: sixteen coefficients a step, with the arithmetic of the 128-bit form.
#pragma once

#include <bit>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h263/block.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {

KVX_AVX2_BEGIN
namespace avx2 {

inline void dequantize_uniform_8x8_s16(CoefficientBlock& block, int quant, int limit) {
    const auto splat = [](int value) { return _mm256_set1_epi16(static_cast<int16_t>(value)); };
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
