/*
 * Divides coefficients by twice the quantiser and multiplies levels back, in place. Each function
 * hands the block to its AVX2 form if that is built in and selected at run time; otherwise it
 * takes eight values at a time with SSSE3, or one by one in plain code.
 */
#include "primitives/video/h263/quantisation.h"

#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h263/quantisation_avx2_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

// The cast wraps the reciprocal of quant 1, 32769, to a negative value; the unsigned multiply
// still reads the same bits as 32769.
[[maybe_unused]] inline __m128i splat(int value) {
    return _mm_set1_epi16(static_cast<int16_t>(value));
}

}  // namespace

bool quantize_uniform_8x8_s16(CoefficientBlock& block, int quant, int bias, int max_level) {
    const int reciprocal = step_reciprocal(quant);
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::quantize_uniform_8x8_s16(block, reciprocal, bias, max_level);
#endif
    if constexpr (kVariant >= Variant::kSsse3) {
        __m128i any = _mm_setzero_si128();
        for (int i = 0; i < 64; i += 8) {
            const __m128i values = load16(&block[i]);
            // With a negative bias small values drop below 0, which the unsigned multiply would
            // take for huge ones.
            const __m128i biased = _mm_max_epi16(_mm_add_epi16(_mm_abs_epi16(values), splat(bias)), splat(0));
            const __m128i magnitudes = _mm_min_epi16(_mm_mulhi_epu16(biased, splat(reciprocal)), splat(max_level));
            store16(&block[i], _mm_sign_epi16(magnitudes, values));
            any = _mm_or_si128(any, magnitudes);
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi8(any, splat(0))) != 0xFFFF;
    } else {
        int any = 0;
        for (int16_t& value : block) {
            // With quant 5 and bias -2, -37 gives 35 * 6554 >> 16 = 3, stored as -3.
            const int magnitude = std::min(std::max(std::abs(value) + bias, 0) * reciprocal >> 16, max_level);
            value = static_cast<int16_t>(value < 0 ? -magnitude : magnitude);
            any |= magnitude;
        }
        return any != 0;
    }
}

void dequantize_uniform_8x8_s16(CoefficientBlock& block, int quant, int limit) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::dequantize_uniform_8x8_s16(block, quant, limit);
#endif
    // Quant if odd, else quant - 1: level 3 gives 35 at quant 5 and 27 at quant 4.
    const int offset = (quant - 1) | 1;
    if constexpr (kVariant >= Variant::kSsse3) {
        // Levels are first lowered to one that is sure to be clipped, which keeps the product in 16 bits.
        const __m128i clipped_level = splat((limit + 1) >> std::bit_width(static_cast<unsigned>(quant)));
        for (int i = 0; i < 64; i += 8) {
            const __m128i levels = load16(&block[i]);
            const __m128i scaled =
                _mm_mullo_epi16(_mm_min_epi16(_mm_abs_epi16(levels), clipped_level), splat(2 * quant));
            // The ceiling is limit + 1 because negative results may reach -limit - 1; the minimum
            // after the sign step lowers positive ones to limit. That sign step also clears the
            // offset where the level is 0.
            const __m128i magnitudes = _mm_min_epi16(_mm_adds_epi16(scaled, splat(offset)), splat(limit + 1));
            store16(&block[i], _mm_min_epi16(_mm_sign_epi16(magnitudes, levels), splat(limit)));
        }
    } else {
        for (int16_t& level : block) {
            const int value = 2 * quant * level + (level > 0 ? offset : level < 0 ? -offset : 0);
            level = static_cast<int16_t>(std::clamp(value, -limit - 1, limit));
        }
    }
}

KVX_VARIANT_END
}  // namespace kvx
