// Exhaustive search along a row: the sums of absolute differences of one square block against the reference blocks that
// start in successive columns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// Positions are costed in groups of this many; a remainder of `count` is ignored, and at least one group is needed.
inline constexpr int kSadRowGroup = 8;

/// Writes costs[x] for the block at `reference` + x. Only the samples of those blocks are read.
using SadRow = PrimitiveStatus(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference,
                               ptrdiff_t reference_step, uint16_t* costs, int count);
KVX_PRIMITIVE(compute_sad_row_2x2_u8, SadRow);
KVX_PRIMITIVE(compute_sad_row_4x4_u8, SadRow);
KVX_PRIMITIVE(compute_sad_row_8x8_u8, SadRow);
KVX_PRIMITIVE(compute_sad_row_16x16_u8, SadRow);

/// The same, and the first position with the least cost.
KVX_PRIMITIVE(find_min_sad_row_4x4_u8,
              PrimitiveStatus(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference,
                              ptrdiff_t reference_step, uint16_t* costs, int count, int* best_position));

/// The first position of the least of `count` rounded down to a multiple of 8 values, in signed or unsigned order; -1
/// when that leaves none.
KVX_PRIMITIVE(find_min_position_s16, int(const int16_t* values, int count));
KVX_PRIMITIVE(find_min_position_u16, int(const uint16_t* values, int count));

}  // namespace kvx
