// The two quantisation methods of MPEG-4 Visual (ISO/IEC 14496-2 7.4.4): with a weighting matrix, or that of H.263.
// All work in place.
#pragma once

#include <optional>

#include "primitives/video/h263/block.h"

namespace kvx {

/// Row by row; no weight is 0.
using QuantMatrix = std::array<uint8_t, 64>;

// 6.3.3
inline constexpr QuantMatrix kDefaultIntraMatrixMpeg4 = {
    8,  17, 18, 19, 21, 23, 25, 27,  //
    17, 18, 19, 21, 23, 25, 27, 28,  //
    20, 21, 22, 23, 24, 26, 28, 30,  //
    21, 22, 23, 24, 26, 28, 30, 32,  //
    22, 23, 24, 26, 28, 30, 32, 35,  //
    23, 24, 26, 28, 30, 32, 35, 38,  //
    25, 26, 28, 30, 32, 35, 38, 41,  //
    27, 28, 30, 32, 35, 38, 41, 45,  //
};
inline constexpr QuantMatrix kDefaultInterMatrixMpeg4 = {
    16, 17, 18, 19, 20, 21, 22, 23,  //
    17, 18, 19, 20, 21, 22, 23, 24,  //
    18, 19, 20, 21, 22, 23, 24, 25,  //
    19, 20, 21, 22, 23, 24, 26, 27,  //
    20, 21, 22, 23, 25, 26, 27, 28,  //
    21, 22, 23, 24, 26, 27, 28, 30,  //
    22, 23, 24, 26, 27, 28, 30, 31,  //
    23, 24, 25, 27, 28, 30, 31, 33,  //
};

/// The method for one kind of block, intra or inter.
struct Mpeg4QuantSpec {
    std::optional<QuantMatrix> matrix;
    int bits_per_pixel = 8;  ///< 4 to 12. Quantisers lie below 2^(bits_per_pixel - 3).
};

// Table 7-1
constexpr int dc_scaler_mpeg4(int quant, bool chroma) {
    if (quant <= 4) return 8;
    if (chroma) return quant <= 24 ? (quant + 13) / 2 : quant - 6;
    return quant <= 8 ? 2 * quant : quant <= 24 ? quant + 8 : 2 * quant - 16;
}

/// Tells whether any level but the DC is not zero.
bool quant_intra_mpeg4_s16(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant, bool chroma);
/// Tells whether any level is not zero.
bool quant_inter_mpeg4_s16(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant);

void dequant_intra_mpeg4_s16(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant, bool chroma);
void dequant_inter_mpeg4_s16(CoefficientBlock& block, const Mpeg4QuantSpec& spec, int quant);

}  // namespace kvx
