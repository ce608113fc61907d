// Residuals of blocks whose rows of 16 bytes hold two components alternately, as the chroma plane of NV12 does.
#pragma once

#include <algorithm>
#include <array>
#include <optional>

#include "primitives/video/prediction/residual.h"

namespace kvx {

/// The prediction of such a block from one reference or the mean of two. Steps count elements.
struct InterleavedPrediction {
    static constexpr int kRowBytes = 16;
    static constexpr int kComponents = 2;

    HalfpelBlock first;
    std::optional<HalfpelBlock> second;
    int rounding = 0;

    int at(int x, int y) const {
        const auto from = [&](const HalfpelBlock& block) {
            return halfpel_sample(block.samples + y * block.step + x, block.step, block.position, rounding,
                                  kComponents);
        };
        return second ? (from(first) + from(*second) + 1) >> 1 : from(first);
    }

    /// dst = clip(prediction + residual), all three interleaved.
    void add(const int16_t* residual, ptrdiff_t residual_step, uint8_t* dst, ptrdiff_t dst_step, int height) const {
        for (int y = 0; y < height; ++y, residual += residual_step, dst += dst_step)
            for (int x = 0; x < kRowBytes; ++x)
                dst[x] = static_cast<uint8_t>(std::clamp(at(x, y) + residual[x], 0, 255));
    }

    /// Writes source - prediction to one block of 8 columns for each component.
    void subtract_from(const uint8_t* source, ptrdiff_t source_step, std::array<int16_t*, kComponents> residuals,
                       std::array<ptrdiff_t, kComponents> residual_steps, int height) const {
        for (int y = 0; y < height; ++y, source += source_step) {
            for (int x = 0; x < kRowBytes; ++x) {
                const int component = x % kComponents;
                residuals[component][y * residual_steps[component] + x / kComponents] =
                    static_cast<int16_t>(source[x] - at(x, y));
            }
        }
    }
};

}  // namespace kvx
