// Quarter-sample prediction of MPEG-4 Visual (ISO/IEC 14496-2 7.6.2.2). The filter reads only the block and one more
// column and row, and mirrors them at their edges: a large block is not the same as several small ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// The position of a vector in quarter samples, whose reference block starts at (x >> 2, y >> 2).
constexpr int quarterpel_position(int x, int y) {
    return (x & 3) + 4 * (y & 3);
}

/// A `rounding` of 0 rounds halves up, 1 down.
using QuarterpelPrediction = void(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                  int position, int rounding);

KVX_PRIMITIVE(interpolate_quarterpel_8x8_mpeg4_u8, QuarterpelPrediction);
KVX_PRIMITIVE(interpolate_quarterpel_16x8_mpeg4_u8, QuarterpelPrediction);
KVX_PRIMITIVE(interpolate_quarterpel_16x16_mpeg4_u8, QuarterpelPrediction);

}  // namespace kvx
