// The luma of a picture at a half, a quarter and an eighth of its size, as the search over reduced planes reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "primitives/memory/plane.h"

namespace kvx::vc1 {

/// A luma plane reduced by 2, 4 and 8 in each direction (levels 1 to 3), each with a border of repeated edge samples.
class DownsampledPicture {
public:
    static constexpr int kLevels = 4;
    static constexpr int kBorder = 32;  ///< Samples of each level.

    DownsampledPicture() = default;
    /// From the luma of a picture, `width` x `height` samples in whole macroblocks.
    DownsampledPicture(Plane<const uint8_t> luma, int width, int height);
    explicit DownsampledPicture(Plane<const uint8_t> luma) : DownsampledPicture(luma, luma.width, luma.height) {}

    bool empty() const { return levels_[1].samples.empty(); }
    /// Level 1 to 3, without its border.
    Plane<const uint8_t> level(int index) const {
        const Level& own = levels_[index];
        return {own.samples.data() + kBorder * own.stride + kBorder, own.stride, own.width, own.height};
    }

private:
    struct Level {
        int width = 0, height = 0;
        ptrdiff_t stride = 0;
        std::vector<uint8_t> samples;
    };
    std::array<Level, kLevels> levels_;
};

}  // namespace kvx::vc1
