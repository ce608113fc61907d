/*
 * Turns blocks of coefficients into levels and back, with a weighting matrix or uniformly. Uniform
 * 8-bit work goes to the H.263 routines; the loops here visit just the nonzero entries through a
 * bit mask. The intra functions work out the DC from block[0] before the shared pass overwrites
 * it, and store it last. Reconstruction with a matrix ends by adjusting the parity of the sum.
 */
#include "primitives/video/mpeg4/quantisation.h"

#include "primitives/video/h263/quantisation.h"
#include "primitives/video/h263/rounded_division.h"

namespace kvx {
namespace {

constexpr int kMaxLevel = 2047;

int coefficient_limit(const Mpeg4QuantSpec& spec) {
    // 2047 for 8 bits and 32767 for 12, the most that int16_t holds.
    return (8 << spec.bits_per_pixel) - 1;
}

int16_t saturate(int value, int limit) {
    return static_cast<int16_t>(std::clamp(value, -limit - 1, limit));
}

/// |level| = (weighted |c| + bias) / (2 * quant)
bool quantise(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant, int bias) {
    if (!spec.matrix && spec.bits_per_pixel <= 8) return quantize_uniform_8x8_s16(block, quant, bias, kMaxLevel);
    for (uint64_t indices = nonzero_mask(block); indices != 0; indices &= indices - 1) {
        const int index = std::countr_zero(indices);
        const int weighted = divide_rounded<int>(16 * std::abs(block[index]), spec.matrix ? (*spec.matrix)[index] : 16);
        // A negative bias can't yield a negative magnitude: it is smaller than 2 * quant, so the
        // division truncates to 0. With a coefficient of 100, a weight of 20, `quant` 5 and no
        // bias, `weighted` is 80 and the level 8.
        const int magnitude = std::min((weighted + bias) / (2 * quant), kMaxLevel);
        block[index] = static_cast<int16_t>(block[index] < 0 ? -magnitude : magnitude);
    }
    // The mask is taken anew, since small coefficients may have become 0.
    return nonzero_mask(block) != 0;
}

/// Replaces each level that is not zero by `value_of(level, index)`, saturated. Returns their sum.
template <typename ValueOf>
int reconstruct_levels(CoefficientBlock& block, int limit, ValueOf value_of) {
    int sum = 0;
    for (uint64_t indices = nonzero_mask(block); indices != 0; indices &= indices - 1) {
        const int index = std::countr_zero(indices);
        // The sum takes the saturated values, as the parity must be that of what the block really
        // holds.
        sum += block[index] = saturate(value_of(block[index], index), limit);
    }
    return sum;
}

void dequantise_uniform(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant) {
    if (spec.bits_per_pixel <= 8) return dequantize_uniform_8x8_s16(block, quant, coefficient_limit(spec));
    // `quant` itself if odd, else quant - 1. For `quant` 6 the offset is 5, so level 3 becomes 41
    // and -3 becomes -41.
    const int offset = (quant - 1) | 1;
    reconstruct_levels(block, coefficient_limit(spec),
                       [&](int level, int) { return 2 * quant * level + (level < 0 ? -offset : offset); });
}

// 7.4.4.5: the sum of all coefficients is made odd.
void control_mismatch(CoefficientBlock& block, int sum) {
    // Flipping the lowest bit moves the last coefficient by one and can't leave the saturated
    // range. A block of zeros has an even sum too, so its last coefficient becomes 1.
    if (sum % 2 == 0) block[63] ^= 1;
}

}  // namespace

bool quant_intra_mpeg4_s16(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant, bool chroma) {
    const int dc_level =
        std::clamp(divide_rounded<int>(block[0], dc_scaler_mpeg4(quant, chroma)), -kMaxLevel, kMaxLevel);
    quantise(block, spec, quant, spec.matrix ? (3 * quant + 2) / 4 : 0);
    const bool has_ac = has_ac_coefficients(block);
    block[0] = static_cast<int16_t>(dc_level);
    return has_ac;
}

bool quant_inter_mpeg4_s16(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant) {
    return quantise(block, spec, quant, spec.matrix ? 0 : -(quant / 2));
}

void dequant_intra_mpeg4_s16(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant, bool chroma) {
    const int16_t dc = saturate(block[0] * dc_scaler_mpeg4(quant, chroma), coefficient_limit(spec));
    if (spec.matrix) {
        const int sum = reconstruct_levels(block, coefficient_limit(spec), [&](int level, int index) {
            // The DC has its own scaler, so it counts as 0 here and joins the sum below.
            return index == 0 ? 0 : level * (*spec.matrix)[index] * quant / 8;
        });
        control_mismatch(block, sum + dc);
    } else {
        dequantise_uniform(block, spec, quant);
    }
    block[0] = dc;
}

void dequant_inter_mpeg4_s16(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant) {
    if (!spec.matrix) return dequantise_uniform(block, spec, quant);
    const int sum = reconstruct_levels(block, coefficient_limit(spec), [&](int level, int index) {
        // Level 3 with weight 20 and `quant` 5 gives 7 * 20 * 5 / 16 = 43; the division truncates
        // towards zero for both signs.
        return (2 * level + (level < 0 ? -1 : 1)) * (*spec.matrix)[index] * quant / 16;
    });
    control_mismatch(block, sum);
}

}  // namespace kvx
