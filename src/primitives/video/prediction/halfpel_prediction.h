// Half-sample prediction of a block. Nothing needs alignment, and only the samples that enter the result are read.
// A codec with many block sizes takes the table once and calls through it:
//
//     halfpel_kernel_table().of(16).interpolate[halfpel_cell(halfpel_position(x, y), rounding)](src, ..., height);
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"
#include "primitives/video/prediction/halfpel_sample.h"

namespace kvx {

/// `height` is even and positive.
using HalfpelKernel = void(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int height);

constexpr int halfpel_cell(int position, int rounding) {
    return 2 * (position & 3) + (rounding & 1);
}

/// The kernels of one block width, by `halfpel_cell`.
struct HalfpelKernels {
    /// dst = prediction
    std::array<HalfpelKernel*, 8> interpolate;
    /// dst = (dst + prediction + 1) >> 1, whatever the rounding control
    std::array<HalfpelKernel*, 8> average;
};

struct HalfpelKernelTable {
    /// `width` is 4, 8 or 16.
    const HalfpelKernels& of(unsigned width) const { return widths[std::countr_zero(width) - 2]; }

    std::array<HalfpelKernels, 3> widths;
};

KVX_PRIMITIVE(halfpel_kernel_table, const HalfpelKernelTable&());

/// `position` is a `halfpel_position`.
using HalfpelPrediction = void(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position,
                               int rounding);

KVX_PRIMITIVE(interpolate_halfpel_8x4_u8, HalfpelPrediction);
KVX_PRIMITIVE(interpolate_halfpel_8x8_u8, HalfpelPrediction);
KVX_PRIMITIVE(interpolate_halfpel_16x8_u8, HalfpelPrediction);
KVX_PRIMITIVE(interpolate_halfpel_16x16_u8, HalfpelPrediction);

KVX_PRIMITIVE(interpolate_halfpel_average_8x4_u8, HalfpelPrediction);
KVX_PRIMITIVE(interpolate_halfpel_average_8x8_u8, HalfpelPrediction);
KVX_PRIMITIVE(interpolate_halfpel_average_16x8_u8, HalfpelPrediction);
KVX_PRIMITIVE(interpolate_halfpel_average_16x16_u8, HalfpelPrediction);

/// The SADs of a block at the eight half-sample positions around a whole-sample one, in raster order: up left, up, up
/// right, left, right, down left, down, down right. `reference` is the block at the whole-sample position; the row
/// above it and the one below, and the column on either side, are read too.
using HalfpelNeighbourCosts = void(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference,
                                   ptrdiff_t reference_step, int rounding, int* sads);

KVX_PRIMITIVE(compute_sad_halfpel_neighbours_8x8_u8, HalfpelNeighbourCosts);
KVX_PRIMITIVE(compute_sad_halfpel_neighbours_16x8_u8, HalfpelNeighbourCosts);
KVX_PRIMITIVE(compute_sad_halfpel_neighbours_16x16_u8, HalfpelNeighbourCosts);

}  // namespace kvx
