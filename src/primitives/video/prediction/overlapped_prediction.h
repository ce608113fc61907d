// Overlapped block motion compensation (H.263 F.3, ISO/IEC 14496-2 7.6.6): a luma block is a blend of the predictions
// with its own vector and with those of its neighbours. Also the truncating mean of H.263's bidirectional prediction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/memory/plane.h"
#include "primitives/video/prediction/motion_vector.h"

namespace kvx {

struct OverlapVectors {
    MotionVector own, left, right, above, below;
};

/// `reference` is the block's own place in the reference plane. Vectors are in half samples.
void predict_obmc_halfpel_8x8_u8(const uint8_t* reference, ptrdiff_t reference_step, uint8_t* dst, ptrdiff_t dst_step,
                                 const OverlapVectors& vectors, int rounding);
/// Vectors are in quarter samples.
void predict_obmc_8x8_mpeg4_u8(const uint8_t* reference, ptrdiff_t reference_step, uint8_t* dst, ptrdiff_t dst_step,
                               const OverlapVectors& vectors, int rounding);

/// dst = (dst + prediction) >> 1. `position` is a `halfpel_position`, at which the prediction rounds up.
void average_halfpel_into_block_u8(const uint8_t* src, ptrdiff_t src_step, Plane<uint8_t> dst, int position);

}  // namespace kvx
