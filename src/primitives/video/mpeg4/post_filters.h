// The deblocking and deringing filters that ISO/IEC 14496-2 F.3 suggests for decoded pictures. `quant` is 1..31.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/memory/plane.h"

namespace kvx {

struct DeblockThresholds {
    int flat_step = 2;   ///< THR1: neighbours that differ by no more count as equal.
    int flat_count = 6;  ///< THR2: so many of nine equal pairs make a line smooth.
};

/// Along 8 samples of an edge, reaching 5 samples to each side. `edge` is the first sample right of it or below it.
void deblock_vertical_edge_mpeg4_u8(uint8_t* edge, ptrdiff_t step, int quant, DeblockThresholds thresholds);
void deblock_horizontal_edge_mpeg4_u8(uint8_t* edge, ptrdiff_t step, int quant, DeblockThresholds thresholds);

/// For the six blocks of the macroblock that each plane begins with.
std::array<int, 6> compute_dering_thresholds_mpeg4_u8(Plane<const uint8_t> luma, Plane<const uint8_t> cb,
                                                      Plane<const uint8_t> cr);

/// Smooths the samples whose neighbours all lie on their side of `threshold`. Reads one sample around the block.
void dering_8x8_mpeg4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int quant,
                         int threshold);

}  // namespace kvx
