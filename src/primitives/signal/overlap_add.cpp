/*
 * Each call finishes n samples and carries the rest of its block to the next call in overlap, so
 * the blocks of one signal must come in order.
 */
#include "primitives/signal/overlap_add.h"

#include "primitives/dispatch/variant_scope.h"
#include "primitives/signal/elementwise.h"

namespace kvx {
KVX_VARIANT_BEGIN

PrimitiveStatus window_overlap_add_f32(const float* block, const float* rising, const float* falling,
                                       float* __restrict overlap, float* __restrict out, int n) {
    if (const auto status = vec::check(n, block, rising, falling, overlap, out); failed(status)) return status;
    for (int i = 0; i < n; ++i) out[i] = block[i] * rising[i] + overlap[i];
    // Runs after the sum, which still needs the old overlap.
    for (int i = 0; i < n; ++i) overlap[i] = block[n + i] * falling[i];
    return PrimitiveStatus::kOk;
}

KVX_VARIANT_END
}  // namespace kvx
