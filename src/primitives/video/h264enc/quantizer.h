// Quantisation of H.264 transform coefficients. One formula serves all blocks:
//
//     |level| = (|coefficient| * multiplier + rounding) >> (16 + qP / 6)
//
// qP includes the bit depth's offset. Levels are 16-bit at every bit depth, and saturate.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace kvx::h264::dsp {

using Level = int16_t;
inline constexpr int kSaturatedLevel = 32767;

/// Coefficients round up from two thirds of a step in intra blocks, and from five sixths in inter blocks.
enum Rounding { kIntraRounding, kInterRounding };

struct Quantizer {
    alignas(16) std::array<uint16_t, 64> multipliers;  ///< In raster order.
    uint32_t rounding;
    int shift;  ///< qP / 6
    /// Every level of a 4x4 block is zero while its absolute differences add up to no more than this; -1 where the
    /// quantiser isn't one of the 4x4 transform.
    int zero_sum_limit = -1;

    Level operator()(int32_t coefficient, int position) const {
        const int64_t magnitude = (int64_t{std::abs(coefficient)} * multipliers[position] + rounding) >> (16 + shift);
        const int level = static_cast<int>(std::min<int64_t>(magnitude, kSaturatedLevel));
        return static_cast<Level>(coefficient < 0 ? -level : level);
    }
};

Quantizer make_quantizer_4x4(int qp, Rounding rounding);

/// For blocks whose DC is coded apart: level 0 is always zero.
Quantizer make_quantizer_ac(int qp, Rounding rounding);

/// `weights` is the scaling list in raster order; no weight is below 6.
Quantizer make_quantizer_8x8(const uint8_t* weights, int qp, Rounding rounding);

/// For the transformed DC coefficients of a 16x16 luma prediction, with the rounding of intra blocks: only multiplier 0
/// is set.
Quantizer make_quantizer_luma_dc(int qp);

/// For the transformed DC coefficients of a chroma plane: only multiplier 0 is set. The 4:2:2 form adds the 3 to `qp`
/// itself.
Quantizer make_quantizer_chroma420_dc(int qp, Rounding rounding);
Quantizer make_quantizer_chroma422_dc(int qp, Rounding rounding);

/// Transform and quantise the DC coefficients of a plane's 4x4 blocks, in raster order both, and return whether any
/// level is not zero. Each takes a quantiser of the maker of its kind.
bool quant_luma_dc_h264(const int32_t* dc, Level* levels, const Quantizer& quantizer);
bool quant_chroma420_dc_h264(const int32_t* dc, Level* levels, const Quantizer& quantizer);
bool quant_chroma422_dc_h264(const int32_t* dc, Level* levels, const Quantizer& quantizer);

}  // namespace kvx::h264::dsp
