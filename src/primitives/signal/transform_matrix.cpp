/*
 * Multiplies a vector by a TransformMatrix without horizontal sums: each input is multiplied by
 * its row and added to registers that hold several outputs each.
 */
#include "primitives/signal/transform_matrix.h"

#include <algorithm>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

/// The outputs from `first` on: in groups of `Count` registers while they last, then in one smaller group.
template <int Count>
void sum_columns(const float* src, const TransformMatrix& matrix, int first, float* dst) {
    // The test asks whether the group's last register still starts inside the outputs, so it may
    // run into the padding but not past it: with 36 outputs and 8 lanes, five registers cover 40,
    // which is padded(36).
    for (; first + (Count - 1) * kLanes < matrix.outputs(); first += Count * kLanes) {
        Lanes<kLanes> sums[Count] = {};
        for (int i = 0; i < matrix.inputs(); ++i)
            for (int r = 0; r < Count; ++r) sums[r] += src[i] * load_lanes<kLanes>(matrix.row(i) + first + r * kLanes);
        for (int r = 0; r < Count; ++r) store_lanes(dst + first + r * kLanes, sums[r]);
    }
    if constexpr (Count > 1) sum_columns<Count - 1>(src, matrix, first, dst);
}

}  // namespace

PrimitiveStatus apply_transform_matrix(const float* src, float* dst, const TransformMatrix& matrix) {
    if (const auto status = vec::check(matrix.inputs(), src, dst); failed(status)) return status;
    // The sums go here first because `dst` may overlap `src` and need not have room for the
    // padding.
    alignas(32) float outputs[TransformMatrix::padded(TransformMatrix::kMaxOutputs)];
    sum_columns<5>(src, matrix, 0, outputs);
    std::copy_n(outputs, matrix.outputs(), dst);
    return PrimitiveStatus::kOk;
}

KVX_VARIANT_END
}  // namespace kvx
