// The last step of an inverse lapped transform: the first half of a block, windowed, is added to what the block before
// left, and the second half, windowed, is left for the next.
#pragma once

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// out[i] = block[i] * rising[i] + overlap[i], then overlap[i] = block[n + i] * falling[i], for i below n. `out` and
/// `overlap` overlap nothing.
KVX_PRIMITIVE(window_overlap_add_f32, PrimitiveStatus(const float* block, const float* rising, const float* falling,
                                                      float* overlap, float* out, int n));

}  // namespace kvx
