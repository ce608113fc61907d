// Quantisation of VC-1 transform coefficients for an encoder (SMPTE 421M 8.1.2.8 describes the inverse): each level is
// the coefficient divided by the step, toward zero; the non-uniform quantiser first takes half a step off every
// magnitude, a dead zone. Results are exact for every 16-bit coefficient.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"
#include "primitives/dispatch/primitive_status.h"

namespace kvx {

/// Width and height of a transform block: 4 or 8 each.
struct QuantizerBlockSize {
    int width;
    int height;
};

inline constexpr int kLeastVc1QuantizerStep = 2, kLargestVc1QuantizerStep = 62;

/// An 8x8 intra block in place, all but its first (DC) value. The step is 2 * MQUANT + HALFQP; `row_step` in bytes.
using Vc1IntraQuantizer = PrimitiveStatus(int16_t* block, int row_step, int step);
KVX_PRIMITIVE(quantize_uniform_intra_8x8_vc1_s16, Vc1IntraQuantizer);
KVX_PRIMITIVE(quantize_nonuniform_intra_8x8_vc1_s16, Vc1IntraQuantizer);

/// A block of 4 or 8 columns by 4 or 8 rows in place, every value.
using Vc1BlockQuantizer = PrimitiveStatus(int16_t* block, int row_step, int step, QuantizerBlockSize size);
KVX_PRIMITIVE(quantize_uniform_vc1_s16, Vc1BlockQuantizer);
KVX_PRIMITIVE(quantize_nonuniform_vc1_s16, Vc1BlockQuantizer);

}  // namespace kvx
