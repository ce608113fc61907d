// Quarter-sample luma blocks for a motion search, with the four-tap filters of GB/T 20090.2 (9.8.2): half samples
// (-1, 5, 5, -1) / 8, quarter samples on a row or column (1, 7, 7, 1) / 16 over alternating whole and half samples,
// the diagonal quarters the mean of a whole sample and the centre half sample. Samples outside the reference picture
// are those of its nearest edge.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive.h"
#include "primitives/dispatch/primitive_status.h"

namespace kvx {

struct BoundedInterpolation {
    const uint8_t* source;  ///< Sample (0, 0) of the reference picture.
    int source_step;
    uint8_t* destination;
    int destination_step;
    int plane_width;
    int plane_height;
    int block_width;  ///< 8 or 16, as is the height.
    int block_height;
    int block_x;  ///< Of the block's first sample in the picture.
    int block_y;
    int vector_x;  ///< In quarter samples.
    int vector_y;
};

/// -8 for a null pointer, -6 for another block size. A zero vector copies the block, which must lie in the picture.
KVX_PRIMITIVE(interpolate_luma_block_bounded_avs_u8, PrimitiveStatus(const BoundedInterpolation* block));

}  // namespace kvx
