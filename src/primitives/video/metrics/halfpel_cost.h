// The cost of predicting a block from a whole- or half-sample position, as the codecs before H.264 interpolate it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// The bits of a half-sample mode word; others are ignored. A half-sample position reads one more row or column.
inline constexpr int kHalfpelDown = 4;
inline constexpr int kHalfpelRight = 8;

/// The mode word of a vector in half samples, whose reference block starts at (x >> 1, y >> 1).
constexpr int halfpel_cost_mode(int x, int y) {
    return (x & 1) * kHalfpelRight + (y & 1) * kHalfpelDown;
}

/// The prediction is (a + b + 1) >> 1 between two samples and (a + b + c + d + 2) >> 2 between four.
/// Steps count samples.
template <typename Sample>
using HalfpelCost = int(const Sample* source, ptrdiff_t source_step, const Sample* reference, ptrdiff_t reference_step,
                        int mode);

/// Sums of absolute differences.
KVX_PRIMITIVE(compute_sad_halfpel_8x8_u8, HalfpelCost<uint8_t>);
KVX_PRIMITIVE(compute_sad_halfpel_16x8_u8, HalfpelCost<uint8_t>);
KVX_PRIMITIVE(compute_sad_halfpel_16x16_u8, HalfpelCost<uint8_t>);
KVX_PRIMITIVE(compute_sad_halfpel_4x4_u16, HalfpelCost<uint16_t>);
KVX_PRIMITIVE(compute_sad_halfpel_8x8_u16, HalfpelCost<uint16_t>);
KVX_PRIMITIVE(compute_sad_halfpel_16x16_u16, HalfpelCost<uint16_t>);

/// Sums of squared differences; the one without a size is for 8x8 blocks.
KVX_PRIMITIVE(compute_ssd_halfpel_4x4_u8, HalfpelCost<uint8_t>);
KVX_PRIMITIVE(compute_ssd_halfpel_u8, HalfpelCost<uint8_t>);
KVX_PRIMITIVE(compute_ssd_halfpel_16x16_u8, HalfpelCost<uint8_t>);

/// The sums of absolute differences of a block 16 wide at the four half-sample positions around a whole-sample one:
/// half a sample left, right, up and down of `reference`, in that order. The row above the block, the row below it and
/// the column on either side are read.
using HalfpelCrossCost = void(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference,
                              ptrdiff_t reference_step, int* sads);
KVX_PRIMITIVE(compute_sad_halfpel_cross_16x8_u8, HalfpelCrossCost);
KVX_PRIMITIVE(compute_sad_halfpel_cross_16x16_u8, HalfpelCrossCost);

KVX_PRIMITIVE(compute_sad_4x4_u8,
              int(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t reference_step));

}  // namespace kvx
