// The quantisation of MPEG-1 and MPEG-2 video and its inverse (ISO/IEC 13818-2 7.4). Blocks and matrices are 64 values,
// row by row. `scale` is a quantiser_scale, 1 to 112; for MPEG-1 it is twice the code.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {
namespace mpeg2 {

/// The largest magnitude of a level, and of a coefficient, which may also be one less than its negative
/// (ISO/IEC 13818-2 7.4.3).
inline constexpr int kLargestLevel = 2047;

/// Weights from 1 to 255.
using QuantiserMatrix = std::array<int16_t, 64>;

// clang-format off
inline constexpr QuantiserMatrix kDefaultIntraMatrix = {
     8, 16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};
// clang-format on

inline constexpr QuantiserMatrix kDefaultNonIntraMatrix = [] {
    QuantiserMatrix flat;
    flat.fill(16);
    return flat;
}();

constexpr std::array<float, 64> reciprocals_of(const QuantiserMatrix& matrix) {
    std::array<float, 64> reciprocals;
    for (size_t i = 0; i < matrix.size(); ++i) reciprocals[i] = 1.0f / matrix[i];
    return reciprocals;
}

/// The coefficient of a level, saturated. `sign` is 0 or -1, and `step` the weight times the scale. Only MPEG-1 makes
/// its coefficients odd; MPEG-2 has mismatch control instead.
template <bool Intra, bool Mpeg1>
constexpr int dequantize_level(int magnitude, int sign, int step) {
    int value = (2 * magnitude + (Intra ? 0 : 1)) * step >> 5;
    if constexpr (Mpeg1) value = (value - 1) | 1;
    return (std::min(value, kLargestLevel - sign) ^ sign) - sign;
}

}  // namespace mpeg2

/// Quantises in place, toward zero and to at most 2047, and returns how many levels are not 0. `reciprocals` are those
/// of the weights, or null for the default matrix. The intra form neither changes nor counts the DC coefficient.
KVX_PRIMITIVE(quant_intra_mpeg2_s16, int(int16_t* block, int scale, const float* reciprocals));
KVX_PRIMITIVE(quant_inter_mpeg2_s16, int(int16_t* block, int scale, const float* reciprocals));

/// Turns levels into coefficients in place. The DC value of an intra block is a coefficient already. For a non-intra
/// block `matrix` may be null.
using Dequantizer = void(int16_t* block, int scale, const int16_t* matrix);
KVX_PRIMITIVE(dequantize_intra_8x8_mpeg2_s16, Dequantizer);
KVX_PRIMITIVE(dequantize_inter_8x8_mpeg2_s16, Dequantizer);
KVX_PRIMITIVE(dequantize_intra_8x8_mpeg1_s16, Dequantizer);
KVX_PRIMITIVE(dequantize_inter_8x8_mpeg1_s16, Dequantizer);

/// Bit i is set where block[i] is not 0.
KVX_PRIMITIVE(nonzero_mask_8x8_s16, uint64_t(const int16_t* block));

}  // namespace kvx
