// Gaussian pyramids of 8-bit images: each level is the one below, smoothed and reduced by a rate in (1, 10].
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "primitives/dispatch/primitive_status.h"
#include "primitives/memory/image_geometry.h"
#include "primitives/memory/plane.h"
#include "primitives/vision/row_filter.h"

namespace kvx::vision {

/// The size of the next coarser level.
PrimitiveStatus pyramid_level_size_down(ImageSize size, float rate, ImageSize& coarser);
/// The range of sizes whose next coarser level has `size`.
PrimitiveStatus pyramid_level_size_up(ImageSize size, float rate, ImageSize& smallest, ImageSize& largest);

/// Mirrors the left half of an odd number of taps, and scales them to the sum 8192 (`int16_t`) or 1 (`float`) unless
/// they sum to 0. The warning `kAsymmetricKernel` says that the right half was different.
template <typename Tap>
PrimitiveStatus normalise_pyramid_kernel(std::span<Tap> kernel);

/// Makes one level from the one below it.
class PyramidLayerState {
public:
    /// `size` is that of the largest source.
    PrimitiveStatus init(ImageSize size, float rate, std::span<const int16_t> kernel);
    /// `dst` has the size that `pyramid_level_size_down` gives.
    PrimitiveStatus layer_down(Plane<const uint8_t> src, Plane<uint8_t> dst);

private:
    void filter_rows(Plane<const uint8_t> src);
    int smoothed(int x, int y) const;
    int interpolated(int x, int y, ImageSize size) const;

    ImageSize capacity_;
    float rate_ = 0;
    std::vector<int16_t> kernel_;
    std::vector<int16_t> padded_row_;
    std::vector<int32_t> filtered_;     ///< The source after the horizontal pass, times 32.
    std::vector<const int32_t*> rows_;  ///< Into `filtered_`, with the mirrored rows above and below.
};

/// Owns its coarser levels, and refers to the picture as level 0.
class ImagePyramid {
public:
    /// The pyramid ends early when a level is a single sample.
    PrimitiveStatus init(ImageSize size, int top_level, float rate = 2, std::span<const int16_t> kernel = kBinomial5);
    /// The picture has the size given to `init`, and must outlive the use of the levels.
    PrimitiveStatus build(Plane<const uint8_t> picture);

    bool built() const { return picture_.data != nullptr; }
    int top_level() const { return static_cast<int>(levels_.size()) - 1; }
    ImageSize size(int level) const { return levels_[level].size; }
    /// Turns a position in the picture into one in the level.
    double scale(int level) const { return levels_[level].scale; }
    Plane<const uint8_t> image(int level) const;

private:
    struct Level {
        ImageSize size;
        double scale;
        std::vector<uint8_t> samples;
    };

    Plane<const uint8_t> picture_;
    std::vector<Level> levels_;
    PyramidLayerState layer_state_;
};

}  // namespace kvx::vision
