// Trellis quantisation: chooses between the two levels nearest to each coefficient so that squared error plus lambda
// times the block's CABAC bits is least. It is a Viterbi search over the states of LevelContexts, in coding order.
#pragma once

#include <span>

#include "media/h264enc/entropy/cabac_coder.h"
#include "media/h264enc/macroblock/residual.h"

namespace kvx::h264::enc {

/// Serves the luma blocks of one macroblock, and prices each with the level contexts that the one before left.
class Trellis {
public:
    /// `category` is kLumaAc, kLuma4x4 or kLuma8x8, and `qp` is 0 to 51.
    Trellis(const CabacContexts& contexts, BlockCategory category, bool field, int qp, dsp::Rounding rounding);

    /// Takes and gives a block in raster order, and returns the mask of its levels in scan order.
    LevelMask quantize(std::span<const int32_t> coefficients, const dsp::Quantizer& quantizer, const int32_t* scales,
                       Level* levels);

private:
    using LevelStates = std::array<CabacState, 10>;
    struct Path;
    struct Step;

    Path extend(const Path& path, int state, const Step& step, int& next_state) const;
    int64_t distortion(int32_t coefficient, int level, int position, int32_t scale) const;

    const CabacContexts& contexts_;
    std::span<const uint8_t> scan_;
    int first_index_;
    SignificanceContexts significance_;
    int64_t lambda_;
    LevelStates level_states_;
};

}  // namespace kvx::h264::enc
