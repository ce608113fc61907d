// The uniform quantiser of H.261 and H.263, which is also the second method of MPEG-4. All work in place, and `quant`
// lies in 1..31.
#pragma once

#include <algorithm>

#include "primitives/dispatch/primitive.h"
#include "primitives/video/h263/block.h"

namespace kvx {

/// The largest level of the plain escape code, and of the extended one of H.263 Annex T.
inline constexpr int kMaxLevelH263 = 127;
inline constexpr int kMaxExtendedLevelH263 = 1023;
/// With Annex T coefficients are not clipped; this only keeps them in 16 bits.
inline constexpr int kMaxUnclippedCoefficient = 16383;

/// 65536 / (2 * quant), rounded up.
constexpr int step_reciprocal(int quant) {
    return 65536 / (2 * quant) + 1;
}

/// |level| = min((|c| + bias) / (2 * quant), max_level), for |c| up to 4096. Tells whether any level is not zero.
KVX_PRIMITIVE(quantize_uniform_8x8_s16, bool(CoefficientBlock& block, int quant, int bias, int max_level));

/// |c| = (2 * |level| + 1) * quant, made odd by taking 1 off, and clipped to -limit - 1..limit. Level 0 stays 0.
KVX_PRIMITIVE(dequantize_uniform_8x8_s16, void(CoefficientBlock& block, int quant, int limit));

inline bool quantize_inter_8x8_h263_s16(CoefficientBlock& block, int quant, int max_level = kMaxLevelH263) {
    return quantize_uniform_8x8_s16(block, quant, -(quant / 2), max_level);
}

inline void dequantize_inter_8x8_h263_s16(CoefficientBlock& block, int quant, int limit = kMaxCoefficient) {
    dequantize_uniform_8x8_s16(block, quant, limit);
}

/// An intra block, whose DC has a step of 8. Tells whether any other level is not zero.
inline bool quantize_8x8_h263_s16(CoefficientBlock& block, int quant, int max_level = kMaxLevelH263) {
    const int dc_level = std::clamp((block[0] + 4) >> 3, 1, 254);
    block[0] = 0;
    const bool has_ac = quantize_uniform_8x8_s16(block, quant, 0, max_level);
    block[0] = static_cast<int16_t>(dc_level);
    return has_ac;
}

inline void dequantize_8x8_h263_s16(CoefficientBlock& block, int quant, int limit = kMaxCoefficient) {
    const int dc = 8 * block[0];
    dequantize_uniform_8x8_s16(block, quant, limit);
    block[0] = static_cast<int16_t>(dc);
}

/// Annex I: the DC is treated like the rest, and the steps have no dead zone.
inline bool quantize_advanced_intra_8x8_h263_s16(CoefficientBlock& block, int quant, int max_level) {
    return quantize_uniform_8x8_s16(block, quant, 3 * quant / 4, max_level);
}

inline void dequantize_advanced_intra_8x8_h263_s16(CoefficientBlock& block, int quant) {
    for (int16_t& value : block)
        value =
            static_cast<int16_t>(std::clamp(2 * quant * value, -kMaxUnclippedCoefficient, kMaxUnclippedCoefficient));
}

}  // namespace kvx
