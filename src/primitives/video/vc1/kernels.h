// The sample arithmetic of VC-1 (SMPTE 421M). A codec fetches the table once and calls through it. Coefficients and
// residuals lie in 8x8 arrays; a sub-block is addressed by its first element there.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx::vc1 {

/// Width by height, in the order of TTFRM.
enum Transform : uint8_t { k8x8, k8x4, k4x8, k4x4 };

/// A block to predict at a quarter-sample position. The filters read from one sample before the block to two behind
/// it; the vector forms load up to 16 bytes more of each row.
struct InterpolationBlock {
    const uint8_t* source;
    ptrdiff_t source_step;
    uint8_t* destination;
    ptrdiff_t destination_step;
    int fraction_x;
    int fraction_y;
    int width;  ///< 8 or 16; for the bilinear filter also 4.
    int height;
    int rounding_control;
};

/// Bits of the `segments` of an edge of eight lines.
inline constexpr int kFirstSegment = 2, kSecondSegment = 1, kBothSegments = 3;

struct Kernels {
    using BlockTransform = void(int16_t* block);
    /// `pixels` is the first sample behind the edge.
    using EdgeFilter = void(uint8_t* pixels, ptrdiff_t step, int quantiser, int segments);

    /// In place, by `Transform`. The forward ones take -255 to 255.
    std::array<BlockTransform*, 4> inverse_transform;
    std::array<BlockTransform*, 4> forward_transform;

    /// Divides 64 coefficients of at most 2^14 by a `step` of 2 to 62, toward zero, after taking `dead_zone` off their
    /// magnitudes. Bit i of the result says that level i is not zero.
    uint64_t (*quantise)(int16_t* block, int step, int dead_zone);

    /// destination = clip(block + offset)
    void (*put_block)(const int16_t* block, int offset, uint8_t* destination, ptrdiff_t step);

    void (*interpolate_bicubic)(const InterpolationBlock& block);
    void (*interpolate_bilinear)(const InterpolationBlock& block);

    EdgeFilter* deblock_horizontal_edge;
    EdgeFilter* deblock_vertical_edge;
};

KVX_PRIMITIVE(kernels, const Kernels&());

/// Every sample of the inverse 8x8 transform of a block that has only its first coefficient.
constexpr int inverse_transform_dc(int coefficient) {
    return (12 * ((12 * coefficient + 4) >> 3) + 64) >> 7;
}

/// The same, with each pass kept to 16 bits as in `inverse_transform`. The second pass adds 64 or 65, which round
/// alike, since 12 times the first pass's output is even.
constexpr int16_t inverse_transform_dc_saturated(int coefficient) {
    const auto pass = [](int sum, int shift) { return std::clamp(sum >> shift, INT16_MIN, INT16_MAX); };
    return static_cast<int16_t>(pass(12 * pass(12 * coefficient + 4, 3) + 64, 7));
}

}  // namespace kvx::vc1
