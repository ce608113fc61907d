// Inter prediction samples of H.264 (8.4.2): fractional sample interpolation and weighted prediction.
#pragma once

#include "primitives/video/h264/block.h"

namespace kvx::h264::dsp {

/// What interpolation does with its result: stores it, or forms (dst + result + 1) >> 1, the default prediction from
/// two lists (8.4.2.3.1).
enum Store { kPut, kAverage, kStores };

/// In a direction with a non-zero fraction, luma interpolation reads this many samples before and after the block,
/// and chroma interpolation one after it. No kernel reads anything else, so references need no slack.
inline constexpr int kLumaReachBefore = 2;
inline constexpr int kLumaReachAfter = 3;

/// Indexes the luma kernels by the fractions of a vector in quarter samples.
constexpr int luma_position(int mv_x, int mv_y) {
    return (mv_x & 3) + 4 * (mv_y & 3);
}

/// logWD (0 to 7), w (-128 to 128) and o of 8.4.2.3.2. The offset is already scaled to the bit depth.
struct Weight {
    int log2_denom;
    int weight;
    int offset;
};

/// The same for two predictions. Implicit weights are {5, 64 - w1, w1, 0}.
struct BiWeight {
    int log2_denom;
    int weight0;
    int weight1;
    int offset;  ///< (o0 + o1 + 1) >> 1
};

/// A rectangle of a plane, which may lie partly or wholly outside it.
struct Window {
    int x;
    int y;
    int width;
    int height;
};

/// Arrays of four are indexed by width_index(); luma has no width 2 and chroma no width 16. Heights are 2, 4, 8 or 16,
/// and at least 4 for luma.
template <typename Sample>
struct InterKernels {
    /// 8.4.2.2.1, as [store][width][luma_position()]. `src` is the block moved by the vector's integer part (mv >> 2).
    void (*luma[kStores][4][16])(Block<Sample> dst, Block<const Sample> src, int height, int bit_depth);

    /// 8.4.2.2.2 for both planes, as [store][width]. The fractions are in eighths, 0 to 7.
    void (*chroma[kStores][4])(const ChromaBlocks<Sample>& dst, const ChromaBlocks<const Sample>& src, int height,
                               int x_frac, int y_frac);

    /// dst = (a + b + 1) >> 1; `dst` may be either source.
    void (*average[4])(Block<Sample> dst, Block<const Sample> a, Block<const Sample> b, int height);

    /// Weights a prediction in place.
    void (*weight[4])(Block<Sample> block, int height, const Weight& weight, int bit_depth);

    /// Replaces the list 0 prediction in `block` by its weighted sum with the list 1 prediction.
    void (*weight_bi[4])(Block<Sample> block, Block<const Sample> list1, int height, const BiWeight& weight,
                         int bit_depth);

    /// Copies `window` of the plane whose sample (0, 0) is at `plane` to `dst`; samples outside the plane take the
    /// value of the nearest one inside. Interpolate from the copy where a vector reaches beyond an edge.
    void (*copy_clamped)(Block<Sample> dst, Block<const Sample> plane, int plane_width, int plane_height,
                         const Window& window);

    /// Splits a window of any size from a reference whose Cb and Cr samples alternate, ready for interpolation.
    void (*deinterleave_chroma)(const ChromaBlocks<Sample>& dst, Block<const Sample> src, int width, int height);
};

}  // namespace kvx::h264::dsp
