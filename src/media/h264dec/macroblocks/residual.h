// The coefficients of one macroblock, on their way from the parser to reconstruction.
#pragma once

#include <array>
#include <cstdint>

namespace kvx::h264 {

/// All coefficients are zero between macroblocks: the parser stores only the others, and reconstruction clears them.
template <typename Coeff>
struct Residual {
    struct Component {
        /// Scaled coefficients, transform block after transform block. For I_PCM, the samples in raster order.
        alignas(32) std::array<Coeff, 256> blocks{};
        /// The levels of the DC transform, and the scale for its result.
        std::array<Coeff, 16> dc{};
        int32_t dc_scale = 0;
        /// A bit for each transform block, in decoding order, that has levels in `blocks`.
        unsigned coded = 0;
    };

    std::array<Component, 3> components;
    unsigned single_level = 0;  ///< Like `coded`, for the luma blocks with exactly one level.
    bool bypass = false;        ///< TransformBypassModeFlag: the levels are the residual itself.
};

}  // namespace kvx::h264
