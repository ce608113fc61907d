// Where a four-tap float filter resizes 8-bit samples exactly. Weights that are whole multiples of 1/128 below 1 in
// size, as the cubic's are a quarter of a sample on, make each product of a sample and a weight, and each sum of such
// products, exact in single precision: the horizontal pass gives 1/128 of an integer sum of the samples times 128
// times the weights. Where the vertical weights are such too, and its products and sums of those stay within the
// whole numbers that single precision holds, the vertical pass gives 1/16384 of an integer sum plus a half, and the
// bytes are that sum shifted down. Vector forms take those integer sums with byte and 16-bit multiplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "primitives/memory/aligned_memory.h"
#include "primitives/resize/axis_plan.h"

namespace kvx::resize {

/// 128 times the weights of `count` samples, the four of each sample side by side; `weights` holds a run of `count`
/// for each tap. Empty where a weight is no whole multiple of 1/128 below 1 in size, or where the products of the
/// first two taps, or of the last two, could sum beyond 16 bits.
AlignedVector<int8_t> whole_tap_weights(const float* weights, size_t count);

struct WholeTaps {
    AlignedVector<int8_t> weights;  ///< Of `whole_tap_weights`.
    /// Rows hold the horizontal sums less this, in 16 bits.
    int bias = 0;
};

/// For the columns' `weights` as `whole_tap_weights` takes them and the plan of the rows; none where either pass
/// would round.
std::optional<WholeTaps> plan_whole_taps(const float* weights, size_t count, const AxisPlan& rows);

/// 128 times a vertical weight.
inline int16_t whole_weight(double weight) {
    return static_cast<int16_t>(static_cast<float>(weight) * 128);
}

}  // namespace kvx::resize
